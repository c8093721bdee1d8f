#pragma once

#include <string_view>

#include "base/error.h"

namespace kelvora {

// Preview a synchronization of `folder`, given exactly as typed, and ask whether an upload would be granted.
result<void> scanFolder(std::string_view folder);

}  // namespace kelvora
