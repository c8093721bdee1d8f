#pragma once

#include <string>
#include <string_view>

namespace kelvora {

// The absolute URL that a Location header value `location` names when it arrives in reply to `base`
// (an absolute URL): reference resolution of RFC 3986 with the base's fragment dropped.
std::string resolveLocation(std::string_view base, std::string_view location);

}  // namespace kelvora
