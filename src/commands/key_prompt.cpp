/*
 * Collects one line from a chunked reader and picks the terminal stream on which a prompt is
 * visible.
 */
#include "commands/key_prompt.h"

#include <array>
#include <cstdio>

#include "base/console.h"

namespace kelvora {

result<std::string> readLineFrom(const chunkReader& read) {
    std::string line;
    std::array<char, 4096> buffer{};
    for (;;) {
        const result<std::size_t> count = read(buffer);
        if (!count || *count == 0) {
            // A last line without a line break still counts; a read error after some text is
            // dropped in its favour.
            if (!line.empty()) {
                return line;
            }
            return std::unexpected(count ? makeError("end of input") : count.error());
        }
        const std::string_view chunk(buffer.data(), *count);
        const std::size_t lineBreak = chunk.find('\n');
        line.append(chunk.substr(0, lineBreak == std::string_view::npos ? chunk.size() : lineBreak + 1));
        // Checked per chunk, so `line` never exceeds the limit by more than one buffer; the line
        // break counts too.
        if (line.size() > k_keyLineLimit) {
            return std::unexpected(keyLineTooLong());
        }
        if (lineBreak != std::string_view::npos) {
            return line;
        }
    }
}

std::FILE* promptTerminal(bool typedAtTerminal) {
    if (isTerminal(stdout)) {
        return stdout;
    }
    return typedAtTerminal && isTerminal(stderr) ? stderr : nullptr;
}

}  // namespace kelvora
