#pragma once

#include <sys/types.h>

#include <string>

#include "base/error.h"

namespace kelvora {

// removeStaleTemporaries for the temporary files that the user `owner` owns, leaving those of every other user;
// removeStaleTemporaries is this for the effective user.
result<void> removeStaleTemporariesOf(const std::string& path, uid_t owner);

}  // namespace kelvora
