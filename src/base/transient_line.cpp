#include "commands/scan_progress.h"

#include <utf8proc.h>

#include <algorithm>
#include <string>

#include "base/coarse_clock.h"
#include "base/console.h"
#include "base/text.h"
#include "commands/human_size.h"

namespace kelvora {
namespace {

constexpr std::int64_t k_quietMilliseconds = 500;
constexpr std::int64_t k_updateMilliseconds = 100;
constexpr std::size_t k_fallbackWidth = 80;
constexpr std::string_view k_placeJoint = " in ";
constexpr std::string_view k_leftOut = "...";

// The cursor is left where the line begins: when a terminal made narrower than the line wraps it onto the rows
// below, clearing to the end of the screen takes all its rows away. Otherwise only the row is cleared, as some
// terminals keep a screen cleared from its top in their scrollback.
constexpr std::string_view k_clearRow = "\033[K";
constexpr std::string_view k_clearBelow = "\033[J";

std::size_t columnsOf(const terminalView& terminal) { return terminal.Width != 0 ? terminal.Width : k_fallbackWidth; }

std::string_view clearing(const transientLine& line, std::size_t columns) {
    return line.Shown && line.ShownWidth >= columns ? k_clearBelow : k_clearRow;
}

std::string blanked(std::size_t length) {
    std::string bytes = "\r";
    bytes.append(length, ' ');
    bytes += '\r';
    return bytes;
}

std::size_t stepColumns(const utf8Step& step) {
    return step.valid() ? static_cast<std::size_t>(std::max(0, utf8proc_charwidth(step.Codepoint))) : 1;
}

// The longest start of `text` that takes at most `columns`; marks that join the last character stay with it.
std::string_view headOf(std::string_view text, std::size_t columns) {
    std::size_t used = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const utf8Step step = stepUTF8(text, at);
        if (used + stepColumns(step) > columns) {
            break;
        }
        used += stepColumns(step);
        at += step.Length;
    }
    return text.substr(0, at);
}

// The longest end of `text` that takes at most `columns`, not starting with a mark that joined a character left out.
std::string_view tailOf(std::string_view text, std::size_t columns) {
    std::size_t excess = textColumns(text) > columns ? textColumns(text) - columns : 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const utf8Step step = stepUTF8(text, at);
        const std::size_t width = stepColumns(step);
        if (excess == 0 && width != 0) {
            break;
        }
        excess -= std::min(excess, width);
        at += step.Length;
    }
    return text.substr(at);
}

}  // namespace

std::size_t textColumns(std::string_view text) {
    std::size_t columns = 0;
    for (std::size_t at = 0; at < text.size();) {
        const utf8Step step = stepUTF8(text, at);
        columns += stepColumns(step);
        at += step.Length;
    }
    return columns;
}

std::string fitLine(std::string_view front, std::string_view place, std::size_t columns) {
    const std::size_t frontColumns = textColumns(front) + k_placeJoint.size();
    std::string line(front);
    line += k_placeJoint;
    if (!place.empty() && frontColumns + textColumns(place) <= columns) {
        return line + std::string(place);
    }
    const std::string_view tail =
        frontColumns + k_leftOut.size() < columns ? tailOf(place, columns - frontColumns - k_leftOut.size()) : "";
    if (tail.empty()) {
        return std::string(headOf(front, columns));
    }
    line += k_leftOut;
    line += tail;
    return line;
}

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

void drawTransient(transientLine& line, std::string_view front, std::string_view place) {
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
    const std::string fitted = fitLine(front, place, columns - 1);
    if (fitted.empty()) {
        eraseTransient(line);
        return;
    }
    line.ShownAt = coarseMilliseconds();
    if (line.Shown && fitted == line.ShownText) {
        return;
    }
    const std::size_t width = textColumns(fitted);
    std::string bytes = "\r";
    bytes += fitted;
    if (line.Plain) {
        if (line.Shown && line.ShownWidth > width) {
            bytes.append(line.ShownWidth - width, ' ');
        }
    } else {
        bytes += clearing(line, columns);
    }
    bytes += '\r';
    line.Shown = true;
    line.ShownText = fitted;
    line.ShownWidth = width;
    writeTransient(bytes, width, line.Plain);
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
        bytes = blanked(line.ShownWidth);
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

scanProgress startProgress(std::string_view folder) {
    scanProgress progress;
    static_cast<transientLine&>(progress) = startTransient();
    if (progress.Enabled) {
        progress.Folder = outsideText(stderr, folder);
    }
    return progress;
}

std::string progressCounts(const scanTally& tally) {
    std::string text = std::to_string(tally.Files);
    text += tally.Files == 1 ? " file, " : " files, ";
    text += humanSize(tally.TotalBytes);
    return text;
}

void updateProgress(scanProgress& progress, const scanTally& tally) {
    if (transientDue(progress)) {
        drawTransient(progress, progressCounts(tally), progress.Folder);
    }
}

scanWatcher watchScan(scanProgress& progress) {
    if (!progress.Enabled) {
        return {};
    }
    return [&progress](const scanTally& sofar) { updateProgress(progress, sofar); };
}

void clearProgress(scanProgress& progress) { eraseTransient(progress); }

std::string waitingText(const serviceWait& wait, bool keySaved, std::int64_t seconds) {
    std::string text = keySaved ? "API key saved. " : "";
    text += wait.Attempt == 0 ? "Contacting the service" : "No answer; trying the secondary address";
    text += " (";
    text += std::to_string(seconds);
    text += " s, time limit ";
    text += std::to_string((wait.Limit.count() + 999) / 1000);
    text += " s)...";
    return text;
}

waitWatcher showWaiting(transientLine& line, bool keySaved) {
    if (!line.Enabled) {
        return {};
    }
    // Each attempt has a time limit of its own, so its seconds are counted from when it is first heard of.
    return [&line, keySaved, attempt = std::size_t{0}, since = line.StartedAt](const serviceWait& wait) mutable {
        const std::int64_t now = coarseMilliseconds();
        if (wait.Attempt != attempt) {
            attempt = wait.Attempt;
            since = now;
        }
        if (transientDue(line)) {
            drawTransient(line, waitingText(wait, keySaved, (now - since) / 1000));
        }
    };
}

}  // namespace kelvora
