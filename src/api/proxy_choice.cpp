/*
 * Decides whether a request goes through a proxy and which one. The scheme of the target selects
 * the variable, then the exemption list is split at commas and each entry is tested as a wildcard,
 * a network, an address or a domain name, with an optional port. Addresses are compared as parsed
 * bytes, so different spellings of one address match. Malformed entries match nothing and do not
 * stop the search.
 */
#include "api/proxy_choice.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

namespace kelvora {
namespace {

struct ipAddress {
    bool IsV4 = false;
    std::array<std::uint8_t, 16> Bytes{};
};

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

std::string lowerASCII(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lowered;
}

// Accepts the text only if the whole of it is a number from 0 to `limit`: "80x", "+80", "-1" and
// an empty text all give nullopt.
template <typename T>
std::optional<T> parseNumber(std::string_view text, int base, T limit) {
    T value{};
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || failure != std::errc{} || end != text.data() + text.size() || value < T{} || value > limit) {
        return std::nullopt;
    }
    return value;
}

// Writes four bytes to `out`, which must have room for them; on failure some may already be
// written.
bool parseIPv4Into(std::string_view text, std::uint8_t* out) {
    for (int part = 0; part < 4; ++part) {
        const auto dot = text.find('.');
        // The last piece takes all remaining text, so a fifth part leaves a dot in it and fails
        // the digit check.
        const std::string_view piece = part < 3 ? text.substr(0, dot) : text;
        if ((part < 3 && dot == std::string_view::npos) || piece.size() > 3 ||
            !std::ranges::all_of(piece, [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        const auto value = parseNumber<unsigned>(piece, 10, 255);
        if (!value) {
            return false;
        }
        out[part] = static_cast<std::uint8_t>(*value);
        if (part < 3) {
            text.remove_prefix(dot + 1);
        }
    }
    return true;
}

// Reads colon-separated groups without "::" and sets `count` to the number of 16-bit groups read.
// Empty text is valid with a count of 0, which is what either side of "::" may be.
bool parseIPv6Groups(std::string_view text, std::array<std::uint8_t, 16>& bytes, int& count) {
    count = 0;
    while (!text.empty()) {
        const auto colon = text.find(':');
        const std::string_view group = text.substr(0, colon);
        if (colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
            if (count > 6 || !parseIPv4Into(group, bytes.data() + 2 * count)) {
                return false;
            }
            count += 2;
            return true;
        }
        if (count >= 8 || group.size() > 4) {
            return false;
        }
        const auto value = parseNumber<unsigned>(group, 16, 0xffff);
        if (!value) {
            return false;
        }
        bytes[static_cast<std::size_t>(2 * count)] = static_cast<std::uint8_t>(*value >> 8);
        bytes[static_cast<std::size_t>(2 * count + 1)] = static_cast<std::uint8_t>(*value & 0xff);
        ++count;
        if (colon == std::string_view::npos) {
            return true;
        }
        // A colon must be followed by another group, so "1:2:" is rejected.
        text.remove_prefix(colon + 1);
        if (text.empty()) {
            return false;
        }
    }
    return true;
}

std::optional<ipAddress> parseIP(std::string_view text) {
    ipAddress address;
    if (text.find(':') == std::string_view::npos) {
        address.IsV4 = true;
        if (!parseIPv4Into(text, address.Bytes.data())) {
            return std::nullopt;
        }
        return address;
    }
    // With "::", the groups before it go to the front, those after it to the back, and the bytes
    // between stay zero. 2001:db8::1 fills bytes 0 to 3 from the head and 14 to 15 from the tail.
    const auto gap = text.find("::");
    std::array<std::uint8_t, 16> head{};
    std::array<std::uint8_t, 16> tail{};
    int headCount = 0;
    int tailCount = 0;
    if (gap == std::string_view::npos) {
        if (!parseIPv6Groups(text, head, headCount) || headCount != 8) {
            return std::nullopt;
        }
        address.Bytes = head;
        return address;
    }
    const std::string_view before = text.substr(0, gap);
    const std::string_view after = text.substr(gap + 2);
    // The gap may occur once and stands for at least one group, hence at most 7 written groups.
    if (after.find("::") != std::string_view::npos || !parseIPv6Groups(before, head, headCount) ||
        !parseIPv6Groups(after, tail, tailCount) || headCount + tailCount > 7) {
        return std::nullopt;
    }
    std::copy_n(head.begin(), 2 * headCount, address.Bytes.begin());
    std::copy_n(tail.begin(), 2 * tailCount, address.Bytes.begin() + 16 - 2 * tailCount);
    return address;
}

// Compares the leading `prefixBits` bits; a prefix of 0 covers every address of the same family.
bool inNetwork(const ipAddress& host, const ipAddress& network, int prefixBits) {
    if (host.IsV4 != network.IsV4) {
        return false;
    }
    for (std::size_t index = 0; prefixBits > 0; ++index, prefixBits -= 8) {
        const int bits = std::min(prefixBits, 8);
        // The last byte may count only in part: /20 compares two whole bytes, then the third under
        // 0xff << 4, cut to 0xf0.
        const auto mask = static_cast<std::uint8_t>(0xff << (8 - bits));
        if ((host.Bytes[index] & mask) != (network.Bytes[index] & mask)) {
            return false;
        }
    }
    return true;
}

// Expects a slash in `entry`. A host that is a name never matches, since nothing is resolved here.
bool cidrMatches(std::string_view entry, std::string_view host) {
    const auto slash = entry.find('/');
    const auto network = parseIP(entry.substr(0, slash));
    const auto address = parseIP(host);
    if (!network || !address) {
        return false;
    }
    const auto bits = parseNumber<int>(entry.substr(slash + 1), 10, network->IsV4 ? 32 : 128);
    return bits && inNetwork(*address, *network, *bits);
}

// An address entry matches only the same address, never as a name suffix. For names, "example.com"
// covers itself and its subdomains, while ".example.com" and "*.example.com" cover the subdomains
// alone.
bool hostMatches(std::string_view entry, std::string_view host) {
    const auto entryIP = parseIP(entry);
    if (entryIP) {
        const auto hostIP = parseIP(host);
        return hostIP && hostIP->IsV4 == entryIP->IsV4 && hostIP->Bytes == entryIP->Bytes;
    }
    if (entry.starts_with("*.")) {
        entry.remove_prefix(1);
    }
    if (entry.starts_with('.')) {
        return host.size() > entry.size() && host.ends_with(entry);
    }
    // The character before the suffix must be a dot, so "example.com" does not cover
    // "badexample.com".
    return host == entry ||
           (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.');
}

// Separates an optional port from the entry before matching the name. The slash test comes first,
// so a network entry cannot carry a port.
bool entryMatches(std::string_view entry, std::string_view host, int port) {
    if (entry == "*") {
        return true;
    }
    if (entry.find('/') != std::string_view::npos) {
        return cidrMatches(entry, host);
    }
    std::string_view name = entry;
    std::string_view entryPort;
    if (entry.starts_with('[')) {
        const auto close = entry.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        name = entry.substr(1, close - 1);
        const std::string_view rest = entry.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) {
                return false;
            }
            entryPort = rest.substr(1);
        }
    } else if (std::ranges::count(entry, ':') == 1) {
        // Exactly one colon means name and port. An IPv6 address without brackets has more, so it
        // stays whole and applies to any port.
        const auto colon = entry.find(':');
        name = entry.substr(0, colon);
        entryPort = entry.substr(colon + 1);
    }
    // An entry without a port matches at every port; one whose port is not a number up to 65535
    // matches nothing.
    if (!entryPort.empty()) {
        const auto wanted = parseNumber<int>(entryPort, 10, 65535);
        if (!wanted || *wanted != port) {
            return false;
        }
    }
    return !name.empty() && hostMatches(name, host);
}

// An empty value counts as not set, so an empty upper-case variable falls through to the
// lower-case one.
std::optional<std::string> firstSet(const environmentLookup& lookup, std::string_view upper, std::string_view lower,
                                    bool upperAllowed = true) {
    if (upperAllowed) {
        if (auto value = lookup(upper); value && !value->empty()) {
            return value;
        }
    }
    if (auto value = lookup(lower); value && !value->empty()) {
        return value;
    }
    return std::nullopt;
}

}  // namespace

bool noProxyMatches(std::string_view list, std::string_view host, int port) {
    while (!list.empty()) {
        const auto comma = list.find(',');
        // Entries are lowered to suit the lower-case host; blank ones, as in "a,,b", are skipped.
        const std::string entry = lowerASCII(trimBlanks(list.substr(0, comma)));
        if (!entry.empty() && entryMatches(entry, host, port)) {
            return true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        list.remove_prefix(comma + 1);
    }
    return false;
}

std::string proxyFor(const urlParts& target, const environmentLookup& lookup) {
    // A CGI server passes a request's Proxy header as HTTP_PROXY, so with REQUEST_METHOD set only
    // the lower-case name is read.
    const bool cgi = lookup("REQUEST_METHOD").has_value();
    const auto proxy = target.Scheme == urlScheme::https ? firstSet(lookup, "HTTPS_PROXY", "https_proxy")
                                                         : firstSet(lookup, "HTTP_PROXY", "http_proxy", !cgi);
    if (!proxy) {
        return {};
    }
    if (const auto exempt = firstSet(lookup, "NO_PROXY", "no_proxy");
        exempt && noProxyMatches(*exempt, target.Host, target.Port)) {
        return {};
    }
    if (proxy->find("://") == std::string::npos) {
        return "http://" + *proxy;
    }
    return *proxy;
}

}  // namespace kelvora
