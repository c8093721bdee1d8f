#pragma once

#include <string>
#include <string_view>

#include "api/process_environment.h"
#include "api/url.h"

namespace kelvora {

// Choose the proxy URL for a request to `target` from HTTPS_PROXY, HTTP_PROXY and NO_PROXY (each also in
// lower case, upper case first); empty means a direct connection. ALL_PROXY is never used.
std::string proxyFor(const urlParts& target, const environmentLookup& lookup);

// Tell whether the comma-separated exemption `list` covers `host` (lower case, no brackets) at `port`.
bool noProxyMatches(std::string_view list, std::string_view host, int port);

}  // namespace kelvora
