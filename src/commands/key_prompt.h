#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvora {

// Write `prompt` to standard output, then read one line from standard input, line break included, or up to
// the end of input; on a terminal the typed characters are not echoed. Fails only when nothing could be read.
result<std::string> readKeyLine(std::string_view prompt);

}  // namespace kelvora
