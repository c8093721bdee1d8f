#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "api/service_wait.h"
#include "base/transient_line.h"

namespace kelvora {

// What Ctrl-C says while a command works or waits, unless it has more to tell.
inline constexpr std::string_view k_interruptedNote = "Interrupted.";

// A watcher for a request to the service that shows on `line` what the request waits for and for how long;
// `keySaved` adds that the API key is saved already. Empty when the line is never shown.
waitWatcher showWaiting(transientLine& line, bool keySaved);

// Send `request`, handing it a watcher that shows what it waits for (showWaiting) on a transient line, with Ctrl-C
// saying `interruptNote` meanwhile; the line is gone when this returns, before the caller reports the outcome.
template <typename Request>
auto requestShowingWait(std::string_view interruptNote, bool keySaved, Request&& request) {
    transientLine line(interruptNote);
    return std::forward<Request>(request)(showWaiting(line, keySaved));
}

// What the waiting line says for `wait` once the attempt has waited `seconds`: the seconds of the time limit first,
// as they change, then what the request waits for, which a narrow terminal shortens.
std::array<linePart, 2> waitingParts(const serviceWait& wait, bool keySaved, std::int64_t seconds);

}  // namespace kelvora
