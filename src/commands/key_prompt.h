#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvora {

// The longest key line read: far beyond any real key, and short enough that the pairing file stays loadable.
inline constexpr std::size_t k_keyLineLimit = 64 * 1024;

// The error for a key line longer than k_keyLineLimit; the line itself is not shown, as it is a secret.
inline error keyLineTooLong() { return makeError("the line is longer than 65536 bytes"); }

// Write `prompt` to standard output, then read one line from standard input, line break included, or up to
// the end of input; on a terminal the typed characters are not echoed. Fails when nothing could be read or the
// line is longer than k_keyLineLimit.
result<std::string> readKeyLine(std::string_view prompt);

}  // namespace kelvora
