#pragma once

#include <cstddef>

namespace kelvora {

// How many descriptors the scan may hold at once, so that it never runs out of them at any depth.
struct descriptorBudget {
    std::size_t Threads = 1;
    // Descriptors of its own a thread may hold at once: 3, or 2 where the limit leaves no more.
    std::size_t PerThread = 3;
    std::size_t Links = 0;
    std::size_t SharedListings = 0;
};

// The budget of a scan of up to `threads` threads in a process that may still open `free` descriptors.
descriptorBudget budgetFor(std::size_t free, std::size_t threads);

// The descriptors the process may still open now: those below the soft limit that are not in use, inherited
// ones included.
std::size_t freeDescriptors();

}  // namespace kelvora
