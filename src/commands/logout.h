#pragma once

#include "base/error.h"

namespace kelvora {

// Remove the pairing file.
result<void> logout();

}  // namespace kelvora
