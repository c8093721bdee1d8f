#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace kelvora {

// Write text as it is.
void writeText(std::FILE* stream, std::string_view text);

// Write text and flush the stream, so that it shows before the program waits, as a prompt must.
void writeFlushed(std::FILE* stream, std::string_view text);

// Write text followed by one line break.
void printLine(std::FILE* stream, std::string_view text);

// Tell whether `stream` is a terminal (a console on Windows).
bool isTerminal(std::FILE* stream);

// Text from outside the program (names, service replies, the pairing file) as it may be written to `stream`:
// on a terminal, control characters and bytes that are not UTF-8 are shown as '?' so that the text cannot
// drive it; a pipe or a file gets the exact bytes.
std::string outsideText(std::FILE* stream, std::string_view text);

#ifdef _WIN32
// The Windows error of the first write to the console behind `stream` that failed, 0 when none did.
unsigned long consoleWriteFailure(std::FILE* stream);
#endif

}  // namespace kelvora
