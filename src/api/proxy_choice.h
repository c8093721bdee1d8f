#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/url.h"

namespace kelvora {

// Look up an environment variable; nullopt when it is not set.
using environmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Read this process's environment.
environmentLookup processEnvironment();

// Choose the proxy URL for a request to `target` from HTTPS_PROXY, HTTP_PROXY and NO_PROXY (each also in
// lower case, upper case first); empty means a direct connection. ALL_PROXY is never used.
std::string proxyFor(const urlParts& target, const environmentLookup& lookup);

// Tell whether the comma-separated exemption `list` covers `host` (lower case, no brackets) at `port`.
bool noProxyMatches(std::string_view list, std::string_view host, int port);

}  // namespace kelvora
