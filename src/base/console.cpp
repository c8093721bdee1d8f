/*
 * Builds flushed writing and terminal-dependent replacement of control characters on the
 * platform's own write and terminal test.
 */
#include "base/console.h"

#include "base/text.h"

namespace kelvora {

void writeFlushed(std::FILE* stream, std::string_view text) {
    writeText(stream, text);
    std::fflush(stream);
}

std::string outsideText(std::FILE* stream, std::string_view text) {
    return isTerminal(stream) ? withoutControls(text) : std::string(text);
}

}  // namespace kelvora
