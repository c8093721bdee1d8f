#pragma once

#include <cstdint>

namespace kelvora {

// A cheap monotonic clock in milliseconds, coarse to a few milliseconds: for timing what a terminal shows.
std::int64_t coarseMilliseconds();

}  // namespace kelvora
