/*
 * Takes an absolute http or https URL apart and serves two callers from the result: one gets the
 * lower-case parts for routing, the other the host as written together with a request target. Both
 * go through splitURL, so they refuse the same URLs with the same errors. The split keeps views
 * into the caller's text, which are copied into strings before they are handed out. Comparing
 * origins field by field relies on the split having lowered the host and filled in the default
 * port.
 */
#include "api/url.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"

namespace kelvora {
namespace {

bool hasBlankOrControl(std::string_view text) {
    // The byte is compared unsigned: where char is signed, bytes from 0x80 up would be negative
    // and count as blanks.
    return std::ranges::any_of(text, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
}

error malformed(std::string_view url, std::string_view why) {
    return makeError("invalid URL \"" + std::string(url) + "\": " + std::string(why));
}

// A URL taken apart: the parts and what follows the authority.
struct urlPieces {
    urlParts Parts;
    std::string_view WrittenHost;  // as written, brackets kept
    std::string_view Rest;         // from the path, query or fragment on
};

result<urlPieces> splitURL(std::string_view url) {
    if (hasBlankOrControl(url)) {
        // The URL is not quoted here, which keeps its control characters out of the message.
        return std::unexpected(makeError("invalid URL: blank or control character"));
    }
    urlPieces pieces;
    urlParts& parts = pieces.Parts;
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
    // Without a delimiter the search gives npos, which min turns into the size, so Rest is empty
    // and substr does not throw. "a:81/x?q" leaves Rest "/x?q" and authority "a:81".
    pieces.Rest = authority.substr(std::min(authority.find_first_of("/?#"), authority.size()));
    authority.remove_suffix(pieces.Rest.size());
    // User information ends at the last '@', so "u@v@host" leaves "host". With the path already
    // cut off, an '@' there has no effect.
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
        // from_chars stops at the first character that is no digit, so "80x" fails the end check;
        // "0" and "65536" fail the range. A bare "host:" never gets here and keeps the scheme's
        // port.
        if (failure != std::errc{} || end != port.data() + port.size() || number < 1 || number > 65535) {
            return std::unexpected(malformed(url, "bad port"));
        }
        parts.Port = number;
    }
    parts.Host = lowerASCII(host);
    // The split dropped the brackets, so their two characters are added back: "[::1]:443" has the
    // host "::1" of length 3, and the first 5 characters are "[::1]".
    pieces.WrittenHost = authority.substr(0, host.size() + (authority.starts_with('[') ? 2 : 0));
    return pieces;
}

}  // namespace

result<urlParts> parseURL(std::string_view url) {
    auto pieces = splitURL(url);
    if (!pieces) {
        return std::unexpected(std::move(pieces.error()));
    }
    return std::move(pieces->Parts);
}

result<requestAddress> requestAddressFor(std::string_view url) {
    const auto pieces = splitURL(url);
    if (!pieces) {
        return std::unexpected(pieces.error());
    }
    requestAddress address{
        std::string(pieces->WrittenHost), pieces->Parts.Port, {}, pieces->Parts.Scheme == urlScheme::https};
    // Without a '#' the npos length takes the whole rest.
    const std::string_view target = pieces->Rest.substr(0, pieces->Rest.find('#'));
    // A query straight after the host still asks for the root: "?x" alone is no request target.
    if (!target.starts_with('/')) {
        address.Target = "/";
    }
    address.Target += target;
    return address;
}

bool sameOrigin(const urlParts& left, const urlParts& right) {
    return left.Scheme == right.Scheme && left.Host == right.Host && left.Port == right.Port;
}

}  // namespace kelvora
