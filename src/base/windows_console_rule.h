#pragma once

#include <cstddef>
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

}  // namespace kelvora
