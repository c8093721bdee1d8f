#pragma once

#include <string_view>

#include "base/error.h"

namespace kelvora {

// Ask for the depot's API key, store a fresh pairing file and tell whether the service answers.
result<void> pair();

// Show the pairing record with its defaults and whether the service answers.
result<void> showStatus();

// Preview a synchronization of `folder`, given exactly as typed, and ask whether an upload would be granted.
result<void> scanFolder(std::string_view folder);

// Remove the pairing file.
result<void> logout();

}  // namespace kelvora
