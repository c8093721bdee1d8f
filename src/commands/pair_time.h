#pragma once

#include <chrono>
#include <string>

namespace kelvora {

// The time in UTC as RFC 3339 with whole seconds (fractions dropped) and the zone written as Z.
std::string formatPairedAt(std::chrono::sys_time<std::chrono::microseconds> when);

}  // namespace kelvora
