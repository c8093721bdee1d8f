#include "api/url.h"

#include <algorithm>
#include <charconv>

namespace kelvora {
namespace {

char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerASCII(std::string_view text) {
    std::string lowered(text);
    std::ranges::transform(lowered, lowered.begin(), [](char c) { return lowerASCII(c); });
    return lowered;
}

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
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::unexpected(malformed(url, "unclosed IPv6 literal"));
        }
        host = authority.substr(1, close - 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) {
                return std::unexpected(malformed(url, "bad host"));
            }
            port = rest.substr(1);
        }
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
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
