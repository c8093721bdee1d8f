/*
 * Takes the milliseconds since system start from the 64-bit tick count.
 */
#include "base/coarse_clock.h"

#include <windows.h>

namespace kelvora {

std::int64_t coarseMilliseconds() { return static_cast<std::int64_t>(GetTickCount64()); }

}  // namespace kelvora
