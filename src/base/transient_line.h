#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kelvora {

// How a part of a transient line gives way when the terminal is too narrow for the whole line.
enum class partCut {
    never,      // shown whole or not at all, as a number with its unit
    keepEnd,    // its start left out for "...", as a folder, whose end names it best
    keepStart,  // its end left out for "...", as words
};

// One part of a transient line: `Joint`, plain ASCII that joins it to the part shown before it, then `Text`, plain
// ASCII or text from outside already made safe for a terminal. A part without text is left out, joint and all.
struct linePart {
    std::string_view Joint;
    std::string Text;
    partCut Cut = partCut::never;
};

// A transient line on standard error, such as the progress of a task or what a request waits for. It is shown only
// on a terminal and only while the program is in the terminal's foreground, fitted to the width the terminal has
// at each draw, plain where the terminal takes no control sequences, and erased before any other output and before
// a signal ends or stops the program.
class transientLine {
public:
    // Start timing a line; nothing is drawn yet, and the line is only ever shown when standard error is a terminal.
    // While the line lives, Ctrl-C on the terminal says `interruptNote` (nothing, when empty) on a line of its own
    // before the program ends as Ctrl-C ends it; when it goes, it takes itself off the screen and the note away, so
    // that what the program writes next starts on a clean line.
    explicit transientLine(std::string_view interruptNote = {});
    ~transientLine();
    transientLine(const transientLine&) = delete;
    transientLine& operator=(const transientLine&) = delete;

    // Tell whether the line can be shown at all: standard error is a terminal.
    bool enabled() const { return m_enabled; }

    // When the line started timing, in the milliseconds of the coarse clock.
    std::int64_t startedAt() const { return m_startedAt; }

    // Tell whether the line may be drawn now: the task has run for half a second, and the line was not drawn in
    // the last tenth of a second.
    bool due() const;

    // Show `parts` in place of what the line showed before, as fitLine fits them to the terminal's width.
    void draw(std::span<const linePart> parts);

    // Take the line off the screen, if it is shown, leaving the cursor where the line began.
    void erase();

private:
    // The room for the interrupt note, which the signal handler writes from a fixed buffer.
    static constexpr std::size_t k_noteRoom = 512;

    // The terminal on standard error as it is at this moment.
    struct terminalView {
        bool Foreground = true;  // the program may draw: it is in the terminal's foreground process group
        std::size_t Width = 0;   // columns, 0 when unknown
    };

    // Write `bytes` (possibly none) to standard error at once; `shownWidth`, the columns of the line on the screen
    // afterwards (0 for none), is what a signal that ends or stops the program erases first.
    void write(std::string_view bytes, std::size_t shownWidth) const;

    // Keep `text` to write on standard error when Ctrl-C ends the program, after a shown line is erased.
    static void keepInterruptNote(std::string_view text);

    // The parts each platform has of its own (transient_line_posix.cpp, transient_line_windows.cpp).
    static bool standardErrorIsTerminal();
    static bool terminalTakesControls();
    static terminalView viewTerminal();
    // Put the handlers that erase the line and say the note in place, once.
    static void installHandlers();
    // Hand the handlers the columns the line takes on the screen and whether it is erased with blanks.
    static void publishShown(std::size_t shownWidth, bool plain);
    // Take the note away from the handlers, hand them the buffer to fill, and give them its `length` bytes.
    static void withdrawNote();
    static char* noteBuffer();
    static void publishNote(std::size_t length);
    // Tell whether a suspend (Ctrl-Z) took the shown line off the screen since the last call.
    static bool takeLostLine();

    bool m_enabled = false;   // standard error is a terminal
    bool m_saysNote = false;  // Ctrl-C says this line's note
    bool m_plain = false;     // the terminal takes no control sequences: blanks overwrite the line instead
    bool m_shown = false;
    std::string m_shownText;
    std::size_t m_shownWidth = 0;  // the columns m_shownText takes
    std::int64_t m_startedAt = 0;
    std::int64_t m_shownAt = 0;
};

// The columns `text`, valid UTF-8 without control characters, takes on a terminal.
std::size_t textColumns(std::string_view text);

// `parts` joined, in at most `columns` columns. The parts give way from the last: each is first cut as it allows,
// then left out, so what comes first, which changes most, stays longest; nothing when the first does not fit.
std::string fitLine(std::span<const linePart> parts, std::size_t columns);

}  // namespace kelvora
