#include "commands/scan_progress.h"

#include <string>

#include "base/coarse_clock.h"
#include "commands/human_size.h"

namespace kelvora {
namespace {

constexpr std::int64_t k_quietMilliseconds = 500;
constexpr std::int64_t k_updateMilliseconds = 100;
constexpr std::size_t k_fallbackWidth = 80;

// The cursor is left where the line begins: when a terminal made narrower than the line wraps it onto the rows
// below, clearing to the end of the screen takes all its rows away. Otherwise only the row is cleared, as some
// terminals keep a screen cleared from its top in their scrollback.
constexpr std::string_view k_clearRow = "\033[K";
constexpr std::string_view k_clearBelow = "\033[J";

std::size_t columnsOf(const terminalView& terminal) { return terminal.Width != 0 ? terminal.Width : k_fallbackWidth; }

std::string_view clearing(const transientLine& line, std::size_t columns) {
    return line.Shown && line.ShownText.size() >= columns ? k_clearBelow : k_clearRow;
}

std::string blanked(std::size_t length) {
    std::string bytes = "\r";
    bytes.append(length, ' ');
    bytes += '\r';
    return bytes;
}

}  // namespace

transientLine startTransient() {
    transientLine line;
    line.Enabled = standardErrorIsTerminal();
    if (line.Enabled) {
        line.Plain = !terminalTakesControls();
        line.StartedAt = coarseMilliseconds();
    }
    return line;
}

bool transientDue(const transientLine& line) {
    if (!line.Enabled) {
        return false;
    }
    const std::int64_t now = coarseMilliseconds();
    return now - line.StartedAt > k_quietMilliseconds && (!line.Shown || now - line.ShownAt >= k_updateMilliseconds);
}

void drawTransient(transientLine& line, std::string_view text) {
    if (!line.Enabled) {
        return;
    }
    if (takeLostLine()) {
        line.Shown = false;
    }
    const terminalView terminal = viewTerminal();
    if (!terminal.Foreground) {
        // Whatever the shell wrote since stands below the old line; it is left alone.
        line.Shown = false;
        writeTransient({}, 0, line.Plain);
        return;
    }
    // The last column is left free: writing into it makes some terminals wrap at once.
    const std::size_t columns = columnsOf(terminal);
    const std::string_view clipped = text.substr(0, columns - 1);
    if (clipped.empty()) {
        eraseTransient(line);
        return;
    }
    line.ShownAt = coarseMilliseconds();
    if (line.Shown && clipped == line.ShownText) {
        return;
    }
    std::string bytes = "\r";
    bytes += clipped;
    if (line.Plain) {
        if (line.Shown && line.ShownText.size() > clipped.size()) {
            bytes.append(line.ShownText.size() - clipped.size(), ' ');
        }
    } else {
        bytes += clearing(line, columns);
    }
    bytes += '\r';
    line.Shown = true;
    line.ShownText = clipped;
    writeTransient(bytes, line.ShownText.size(), line.Plain);
}

void eraseTransient(transientLine& line) {
    if (takeLostLine()) {
        line.Shown = false;
    }
    if (!line.Shown) {
        return;
    }
    const terminalView terminal = viewTerminal();
    std::string bytes = "\r";
    if (line.Plain) {
        bytes = blanked(line.ShownText.size());
    } else {
        bytes += clearing(line, columnsOf(terminal));
    }
    line.Shown = false;
    writeTransient(terminal.Foreground ? bytes : std::string(), 0, line.Plain);
}

void sayOnInterrupt(const transientLine& line, std::string_view note) {
    if (!line.Enabled) {
        return;
    }
    if (note.empty()) {
        keepInterruptNote({});
        return;
    }
    // The terminal has echoed ^C where the cursor was, at the start of the line.
    std::string text = line.Plain ? blanked(2) : std::string("\r\033[K");
    text += note;
    text += '\n';
    keepInterruptNote(text);
}

scanProgress startProgress() { return startTransient(); }

void updateProgress(scanProgress& progress, const scanTally& tally) {
    if (!transientDue(progress)) {
        return;
    }
    std::string text = "Scanned ";
    text += std::to_string(tally.Files);
    text += tally.Files == 1 ? " file, " : " files, ";
    text += humanSize(tally.TotalBytes);
    drawTransient(progress, text);
}

void clearProgress(scanProgress& progress) { eraseTransient(progress); }

std::string waitingText(const serviceWait& wait, bool keySaved) {
    std::string text = keySaved ? "API key saved. " : "";
    text += wait.Attempt == 0 ? "Contacting the service" : "No answer; trying the secondary address";
    text += " (time limit ";
    text += std::to_string((wait.Limit.count() + 999) / 1000);
    text += " s)...";
    return text;
}

waitWatcher showWaiting(transientLine& line, bool keySaved) {
    if (!line.Enabled) {
        return {};
    }
    return [&line, keySaved](const serviceWait& wait) {
        if (transientDue(line)) {
            drawTransient(line, waitingText(wait, keySaved));
        }
    };
}

}  // namespace kelvora
