#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "api/service_wait.h"
#include "base/transient_line.h"

namespace kelvora {

// What Ctrl-C says while a command works or waits, unless it has more to tell.
inline constexpr std::string_view k_interruptedNote = "Interrupted.";

// A watcher for a request to the service that shows on `line` what the request waits for and for how long;
// `keySaved` adds that the API key is saved already. Empty when the line is never shown.
waitWatcher showWaiting(transientLine& line, bool keySaved);

// What the waiting line says for `wait` once the attempt has waited `seconds`: the seconds of the time limit first,
// as they change, then what the request waits for, which a narrow terminal shortens.
std::array<linePart, 2> waitingParts(const serviceWait& wait, bool keySaved, std::int64_t seconds);

}  // namespace kelvora
