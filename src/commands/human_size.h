#pragma once

#include <cstdint>
#include <string>

namespace kelvora {

// A byte count as short text in powers of 1024, such as "1.5 KB".
std::string humanSize(std::int64_t bytes);

}  // namespace kelvora
