/*
 * Splits a proxy URL into server and credentials. Scheme, then path, then credentials are cut off
 * in turn, and what remains is the server; percent-decoding comes after the splitting, so an
 * encoded separator stays part of its field.
 */
#include "api/proxy_setting.h"

#include <algorithm>

namespace kelvora {
namespace {

// Decodes each complete escape: "%40" becomes 4 * 16 + 0 = 64, an '@'. A '%' without two hex
// digits after it, as in "50%" or "%zz", is kept as it stands.
std::string percentDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto hex = [](char c) {
            return c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
        };
        if (text[at] == '%' && at + 2 < text.size() && hex(text[at + 1]) >= 0 && hex(text[at + 2]) >= 0) {
            decoded += static_cast<char>(hex(text[at + 1]) * 16 + hex(text[at + 2]));
            at += 2;
        } else {
            decoded += text[at];
        }
    }
    return decoded;
}

}  // namespace

result<proxySetting> proxySettingFor(std::string_view proxy) {
    std::string_view rest = proxy;
    if (const auto schemeEnd = rest.find("://"); schemeEnd != std::string_view::npos) {
        std::string scheme(rest.substr(0, schemeEnd));
        std::ranges::transform(scheme, scheme.begin(),
                               [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        if (scheme != "http") {
            return std::unexpected(makeError("proxy " + std::string(proxy) + ": only http:// proxies are supported"));
        }
        rest.remove_prefix(schemeEnd + 3);
    }
    // Without a delimiter find_first_of gives npos, and substr then keeps the whole text.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    proxySetting setting;
    // The last '@' ends the credentials, so a raw '@' in the password stays in it.
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        const std::string_view credentials = rest.substr(0, at);
        // The first colon separates the two, so a password may hold further colons.
        const auto colon = credentials.find(':');
        setting.User = percentDecoded(credentials.substr(0, colon));
        if (colon != std::string_view::npos) {
            setting.Password = percentDecoded(credentials.substr(colon + 1));
        }
        rest.remove_prefix(at + 1);
    }
    if (rest.empty()) {
        return std::unexpected(makeError("proxy " + std::string(proxy) + ": no host"));
    }
    const auto closing = rest.rfind(']');
    const auto colon = rest.rfind(':');
    // A colon inside brackets belongs to the address: "[::1]" gets ":1080" appended, while
    // "[::1]:8080" already has its port.
    const bool hasPort = colon != std::string_view::npos && (closing == std::string_view::npos || colon > closing);
    setting.Server = rest;
    if (!hasPort) {
        setting.Server += ":1080";
    }
    return setting;
}

}  // namespace kelvora
