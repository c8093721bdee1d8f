#pragma once

#include <cstdio>

#include "base/error.h"

namespace kelvora {

// Keep descriptors 0 to 2 taken, so that no file or socket the program opens lands on a closed standard
// stream; a closed one is filled with a null device that fails every read or write as the closed one would.
void reserveStandardStreams();

// Flush `stream` and tell whether everything written to it arrived; the error reads "write output: cause".
result<void> finishOutput(std::FILE* stream);

}  // namespace kelvora
