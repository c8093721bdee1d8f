#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace kelvora {

// What a request to the service is waiting for: the base URL being tried (0 the primary, 1 the secondary) and the
// time limit of that attempt.
struct serviceWait {
    std::size_t Attempt = 0;
    std::chrono::milliseconds Limit{0};
};

// Told about ten times a second while a request waits on the network, so that a terminal can say what it waits for.
using waitWatcher = std::function<void(const serviceWait&)>;

}  // namespace kelvora
