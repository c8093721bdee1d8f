#pragma once

#include <string>
#include <string_view>

#include "api/service_wait.h"
#include "base/error.h"

namespace kelvora {

// The version text a ping reply's `body` names; empty when the body is not one JSON object or names no version
// text. Members are read by the pairing file's lenient rules, so a version of the wrong type is passed over.
std::string pingVersion(std::string_view body);

// Ask the service whether it answers; the version it names, possibly empty. Fails only when
// no base URL could be reached. `watch`, when set, hears what the request waits for.
result<std::string> apiPing(const waitWatcher& watch = {});

// Ask whether an upload session would be granted for `key`, sent exactly as given; the status code.
// Fails only when no base URL could be reached. `watch`, when set, hears what the request waits for.
result<int> sessionProbe(std::string_view key, const waitWatcher& watch = {});

}  // namespace kelvora
