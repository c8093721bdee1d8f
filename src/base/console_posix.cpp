/*
 * Writes bytes through C stdio, terminals included, and lets isatty decide from the stream's
 * descriptor whether it is one.
 */
#include "base/console.h"

#include <unistd.h>

namespace kelvora {

void writeText(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

void printLine(std::FILE* stream, std::string_view text) {
    writeText(stream, text);
    std::fputc('\n', stream);
}

bool isTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

}  // namespace kelvora
