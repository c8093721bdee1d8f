#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvora {

// Ask the service whether it answers; the version it names, possibly empty. Fails only when
// no base URL could be reached.
result<std::string> apiPing();

// Ask whether an upload session would be granted for `key`, sent exactly as given; the status code.
// Fails only when no base URL could be reached.
result<int> sessionProbe(std::string_view key);

}  // namespace kelvora
