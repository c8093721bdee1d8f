#pragma once

#include "base/error.h"

namespace kelvora {

// Ask for the depot's API key, store a fresh pairing file and tell whether the service answers.
result<void> pair();

}  // namespace kelvora
