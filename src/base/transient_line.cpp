#include "base/transient_line.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "base/coarse_clock.h"
#include "base/console.h"
#include "base/text.h"

namespace kelvora {
namespace {

constexpr std::int64_t k_quietMilliseconds = 500;
constexpr std::int64_t k_updateMilliseconds = 100;
constexpr std::size_t k_fallbackWidth = 80;
constexpr std::string_view k_leftOut = "...";

// The cursor is left where the line begins: when a terminal made narrower than the line wraps it onto the rows
// below, clearing to the end of the screen takes all its rows away. Otherwise only the row is cleared, as some
// terminals keep a screen cleared from its top in their scrollback.
constexpr std::string_view k_clearRow = "\033[K";
constexpr std::string_view k_clearBelow = "\033[J";

std::size_t columnsOf(std::size_t width) { return width != 0 ? width : k_fallbackWidth; }

std::string_view clearing(bool shown, std::size_t shownWidth, std::size_t columns) {
    return shown && shownWidth >= columns ? k_clearBelow : k_clearRow;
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

std::string fitLine(std::span<const linePart> parts, std::size_t columns) {
    for (std::size_t kept = parts.size(); kept > 0; --kept) {
        const linePart& last = parts[kept - 1];
        if (last.Text.empty()) {
            continue;
        }
        std::string line;
        for (const linePart& part : parts.first(kept - 1)) {
            if (!part.Text.empty()) {
                line.append(line.empty() ? std::string_view() : part.Joint).append(part.Text);
            }
        }
        line.append(line.empty() ? std::string_view() : last.Joint);
        const std::size_t used = textColumns(line);
        if (used + textColumns(last.Text) <= columns) {
            return line + last.Text;
        }
        if (last.Cut == partCut::never || used + k_leftOut.size() >= columns) {
            continue;
        }
        const std::size_t room = columns - used - k_leftOut.size();
        if (last.Cut == partCut::keepEnd) {
            if (const std::string_view tail = tailOf(last.Text, room); !tail.empty()) {
                return line.append(k_leftOut).append(tail);
            }
        } else {
            std::string_view head = headOf(last.Text, room);
            // A word cut short goes when a whole one stands before it; blanks and marks before the dots would read as
            // a gap or as more dots.
            if (head.size() < last.Text.size() && last.Text[head.size()] != ' ') {
                head = head.substr(0, std::min(head.size(), head.rfind(' ')));
            }
            if (const std::size_t end = head.find_last_not_of(" .,;:"); end != std::string_view::npos) {
                return line.append(head.substr(0, end + 1)).append(k_leftOut);
            }
        }
    }
    return {};
}

transientLine::transientLine(std::string_view interruptNote) : m_enabled(standardErrorIsTerminal()) {
    if (!m_enabled) {
        return;
    }
    m_plain = !terminalTakesControls();
    m_startedAt = coarseMilliseconds();
    if (!interruptNote.empty()) {
        // The terminal has echoed ^C where the cursor was, at the start of the line.
        std::string text = m_plain ? blanked(2) : std::string("\r\033[K");
        text += interruptNote;
        text += '\n';
        keepInterruptNote(text);
        m_saysNote = true;
    }
}

transientLine::~transientLine() {
    try {
        erase();
    } catch (const std::bad_alloc&) {
        // Erasing may want a few bytes (the blanks, a console's UTF-16); without them the line stays on the screen,
        // and the program goes on to say that memory ran out.
    }
    if (m_saysNote) {
        keepInterruptNote({});
    }
}

bool transientLine::due() const {
    if (!m_enabled) {
        return false;
    }
    const std::int64_t now = coarseMilliseconds();
    return now - m_startedAt > k_quietMilliseconds && (!m_shown || now - m_shownAt >= k_updateMilliseconds);
}

void transientLine::draw(std::span<const linePart> parts) {
    if (!m_enabled) {
        return;
    }
    if (takeLostLine()) {
        m_shown = false;
    }
    const terminalView terminal = viewTerminal();
    if (!terminal.Foreground) {
        // Whatever the shell wrote since stands below the old line; it is left alone.
        m_shown = false;
        write({}, 0);
        return;
    }
    // The last column is left free: writing into it makes some terminals wrap at once.
    const std::size_t columns = columnsOf(terminal.Width);
    const std::string fitted = fitLine(parts, columns - 1);
    if (fitted.empty()) {
        erase();
        return;
    }
    m_shownAt = coarseMilliseconds();
    if (m_shown && fitted == m_shownText) {
        return;
    }
    const std::size_t width = textColumns(fitted);
    std::string bytes = "\r";
    bytes += fitted;
    if (m_plain) {
        if (m_shown && m_shownWidth > width) {
            bytes.append(m_shownWidth - width, ' ');
        }
    } else {
        bytes += clearing(m_shown, m_shownWidth, columns);
    }
    bytes += '\r';
    m_shown = true;
    m_shownText = fitted;
    m_shownWidth = width;
    write(bytes, width);
}

void transientLine::erase() {
    if (takeLostLine()) {
        m_shown = false;
    }
    if (!m_shown) {
        return;
    }
    const terminalView terminal = viewTerminal();
    std::string bytes = "\r";
    if (m_plain) {
        bytes = blanked(m_shownWidth);
    } else {
        bytes += clearing(m_shown, m_shownWidth, columnsOf(terminal.Width));
    }
    m_shown = false;
    write(terminal.Foreground ? bytes : std::string(), 0);
}

void transientLine::write(std::string_view bytes, std::size_t shownWidth) const {
    if (!bytes.empty()) {
        writeFlushed(stderr, bytes);
    }
    if (shownWidth > 0) {
        installHandlers();
    }
    publishShown(shownWidth, m_plain);
}

void transientLine::keepInterruptNote(std::string_view text) {
    withdrawNote();
    const std::size_t length = std::min(text.size(), k_noteRoom);
    if (length > 0) {
        std::memcpy(noteBuffer(), text.data(), length);
        installHandlers();
    }
    publishNote(length);
}

}  // namespace kelvora
