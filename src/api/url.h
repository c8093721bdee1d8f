#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvora {

enum class urlScheme { http, https };

// The parts of an absolute http or https URL that routing needs.
struct urlParts {
    urlScheme Scheme = urlScheme::https;
    std::string Host;  // lower case, IPv6 literals without brackets
    int Port = 0;      // the effective port, the scheme's default when none is written
};

// Split an absolute http:// or https:// URL; anything else, or a URL with blanks or control characters, is an error.
result<urlParts> parseURL(std::string_view url);

// Where one request to a URL goes and what its request line asks for.
struct requestAddress {
    std::string Host;    // as written, an IPv6 literal in its brackets
    int Port = 0;        // the effective port
    std::string Target;  // the path and query, without the fragment; begins with "/" even when the URL has no path
    bool Secure = true;  // https
};

// Tell where a request to `url` goes and what its request line asks for; a URL parseURL refuses is an error here too.
result<requestAddress> requestAddressFor(std::string_view url);

// Tell whether two URLs reach the same scheme, host and port.
bool sameOrigin(const urlParts& left, const urlParts& right);

}  // namespace kelvora
