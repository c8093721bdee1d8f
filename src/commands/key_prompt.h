#pragma once

#include <string>

#include "base/error.h"

namespace kelvora {

// Read one line from standard input, line break included, or up to the end of input; when standard input
// is a terminal the typed characters are not echoed. Fails only when no character at all could be read.
result<std::string> readKeyLine();

}  // namespace kelvora
