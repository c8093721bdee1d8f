#include "base/standard_streams.h"

namespace kelvora {

// Windows hands out handles, not the lowest free descriptor, so a closed stream cannot be taken over.
void reserveStandardStreams() {}

}  // namespace kelvora
