#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelvora {

// Look up an environment variable; nullopt when it is not set.
using environmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Read this process's environment.
environmentLookup processEnvironment();

}  // namespace kelvora
