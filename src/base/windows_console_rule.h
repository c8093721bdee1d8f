#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace kelvora {

// How many UTF-16 units of `text` one console write takes, at most `limit` (at least 2): a surrogate pair is never
// split between two writes, which would show each half as a character of its own.
std::size_t consoleWriteLength(std::wstring_view text, std::size_t limit);

// What one read of a cooked console line comes to.
enum class consoleReadStep { more, line, endOfInput, interrupted, failed, tooLong };

// The result of one console read.
struct consoleRead {
    bool Failed = false;
    bool Aborted = false;  // the read ended with ERROR_OPERATION_ABORTED, which Ctrl+C gives it
    std::wstring_view Chunk;
};

// Fold `read` into `line`, the text read so far, and tell what follows: `limit` is the longest line taken, in units.
// Ctrl+C cancels a read, with or without a failure, and ends the line as an interrupt even after a part of it; Ctrl+Z
// ends the input only at the start of a line, elsewhere it is a character of the line.
consoleReadStep takeConsoleRead(std::wstring& line, const consoleRead& read, std::size_t limit);

// What one ReadConsoleW call gave: whether it succeeded, the units it read, and the thread's last error after it,
// cleared before the call.
struct consoleCall {
    bool Succeeded = false;
    std::size_t Count = 0;
    std::uint32_t LastError = 0;
};

// Make one console read into `buffer`.
using consoleCaller = std::function<consoleCall(std::span<wchar_t> buffer)>;

// A cooked console line as read: how the reading ended (never `more`), the text read, and the last error of a
// failed read.
struct consoleLine {
    consoleReadStep Step = consoleReadStep::line;
    std::wstring Text;
    std::uint32_t Failure = 0;
};

// Read one cooked line through `call`, `bufferUnits` at a time, up to `limit` units, as takeConsoleRead folds the
// reads: a read that fails or reads nothing with ERROR_OPERATION_ABORTED is the cancel of Ctrl+C.
consoleLine readConsoleLineThrough(const consoleCaller& call, std::size_t bufferUnits, std::size_t limit);

// How a console control handler takes the transient line off the screen.
enum class lineErasure { none, blanks, controls };

// What the console control handlers do when the console sends them an event.
struct controlEventHandling {
    bool PutEchoBack = false;  // the key prompt's hidden typing is shown again
    lineErasure Erase = lineErasure::none;
    bool SayNote = false;      // the interrupt note is written
    bool EndsProgram = false;  // the handler hands the event on, so that the system ends the program as it always does
};

// The handling of `event`, a CTRL_*_EVENT value, while the transient line takes `shownWidth` columns (0: none is
// shown) and is erased with blanks when `plain`: every event ends the program, with the echo back first; Ctrl+C and
// Ctrl+Break also take a shown line away and say the note, as the console stays to show them.
controlEventHandling handleControlEvent(std::uint32_t event, std::size_t shownWidth, bool plain);

}  // namespace kelvora
