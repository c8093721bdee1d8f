#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvora {

// The longest key line read: far beyond any real key, and short enough that the pairing file stays loadable.
inline constexpr std::size_t k_keyLineLimit = 64 * 1024;

// The error for a key line longer than k_keyLineLimit; the line itself is not shown, as it is a secret.
inline error keyLineTooLong() {
    return makeError("the line is longer than " + std::to_string(k_keyLineLimit) + " bytes");
}

// Fill `buffer` from the input; 0 at the end of input.
using chunkReader = std::function<result<std::size_t>(std::span<char> buffer)>;

// Read one line through `read` with a 4096-byte buffer: up to and including the first line break, or up to
// the end of input or a read error once something was read. Bytes after the line break are dropped.
result<std::string> readLineFrom(const chunkReader& read);

// Write `prompt` to standard output, then read one line from standard input, line break included, or up to
// the end of input; on a terminal the typed characters are not echoed, and when standard output is no terminal
// the prompt shows on standard error too if that is one. Fails when nothing could be read or the line is longer
// than k_keyLineLimit.
result<std::string> readKeyLine(std::string_view prompt);

// Where a terminal shows the prompt: standard output, or else standard error when the key is typed at a terminal
// (`typedAtTerminal`), as password prompts are, so that a program whose output goes to a file does not seem to
// hang. None otherwise.
std::FILE* promptTerminal(bool typedAtTerminal);

}  // namespace kelvora
