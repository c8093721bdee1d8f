#pragma once

#include "base/error.h"

namespace kelvora {

// Show the pairing record with its defaults and whether the service answers.
result<void> showStatus();

}  // namespace kelvora
