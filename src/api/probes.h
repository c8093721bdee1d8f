#pragma once

#include <string>
#include <string_view>

#include "api/service_wait.h"
#include "base/error.h"

namespace kelvora {

// Ask the service whether it answers; the version it names, possibly empty. Fails only when
// no base URL could be reached. `watch`, when set, hears what the request waits for.
result<std::string> apiPing(const waitWatcher& watch = {});

// Ask whether an upload session would be granted for `key`, sent exactly as given; the status code.
// Fails only when no base URL could be reached. `watch`, when set, hears what the request waits for.
result<int> sessionProbe(std::string_view key, const waitWatcher& watch = {});

}  // namespace kelvora
