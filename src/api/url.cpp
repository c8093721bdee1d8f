#include "api/url.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"

namespace kelvora {
namespace {

bool hasBlankOrControl(std::string_view text) {
    return std::ranges::any_of(text, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
}

error malformed(std::string_view url, std::string_view why) {
    return makeError("invalid URL \"" + std::string(url) + "\": " + std::string(why));
}

}  // namespace

result<urlParts> parseURL(std::string_view url) {
    if (hasBlankOrControl(url)) {
        return std::unexpected(makeError("invalid URL: blank or control character"));
    }
    urlParts parts;
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) {
        return std::unexpected(malformed(url, "no scheme"));
    }
    const std::string scheme = lowerASCII(url.substr(0, schemeEnd));
    if (scheme == "https") {
        parts.Scheme = urlScheme::https;
        parts.Port = 443;
    } else if (scheme == "http") {
        parts.Scheme = urlScheme::http;
        parts.Port = 80;
    } else {
        return std::unexpected(malformed(url, "unsupported scheme"));
    }
    std::string_view authority = url.substr(schemeEnd + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    const auto split = splitHostPort(authority);
    if (!split) {
        return std::unexpected(malformed(url, split.error().Message));
    }
    const auto [host, port] = *split;
    if (host.empty()) {
        return std::unexpected(malformed(url, "no host"));
    }
    if (!port.empty()) {
        int number = 0;
        const auto [end, failure] = std::from_chars(port.data(), port.data() + port.size(), number);
        if (failure != std::errc{} || end != port.data() + port.size() || number < 1 || number > 65535) {
            return std::unexpected(malformed(url, "bad port"));
        }
        parts.Port = number;
    }
    parts.Host = lowerASCII(host);
    return parts;
}

bool sameOrigin(const urlParts& left, const urlParts& right) {
    return left.Scheme == right.Scheme && left.Host == right.Host && left.Port == right.Port;
}

}  // namespace kelvora
