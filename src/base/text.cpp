/*
 * Steps through UTF-8 with utf8proc and builds Unicode trimming and the replacement of control
 * characters on those steps, next to bytewise ASCII helpers and the host and port split. An
 * invalid byte still counts as a step of length 1, so the loops end on any input. Trimming and
 * splitting return views into the caller's text, which must outlive them; lower-casing and
 * withoutControls return new strings.
 */
#include "base/text.h"

#include <utf8proc.h>

#include <algorithm>

namespace kelvora {
namespace {

bool isWhiteSpace(std::int32_t codepoint) {
    switch (codepoint) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case ' ':
        case 0x85:
        case 0xa0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202f:
        case 0x205f:
        case 0x3000:
            return true;
        default:
            return codepoint >= 0x2000 && codepoint <= 0x200a;
    }
}

bool isControl(std::int32_t codepoint) { return codepoint < 0x20 || (codepoint >= 0x7f && codepoint <= 0x9f); }

}  // namespace

utf8Step stepUTF8(std::string_view text, std::size_t at) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data()) + at;
    utf8proc_int32_t codepoint = -1;
    const auto length = utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size() - at), &codepoint);
    // utf8proc gives a negative length for an invalid sequence; the default step then stands for
    // that one byte.
    if (length <= 0) {
        return {};
    }
    return {codepoint, static_cast<std::size_t>(length)};
}

char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerASCII(std::string_view text) {
    std::string lowered(text);
    std::ranges::transform(lowered, lowered.begin(), [](char c) { return lowerASCII(c); });
    return lowered;
}

std::string_view trimBlanks(std::string_view text, std::string_view blanks) {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    // A first kept byte was found, so a last one exists too. For " a b " they are at 1 and 3,
    // which gives length 3 and "a b".
    return text.substr(first, text.find_last_not_of(blanks) + 1 - first);
}

std::string withoutControls(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const utf8Step step = stepUTF8(text, at);
        if (!step.valid() || isControl(step.Codepoint)) {
            shown += '?';
        } else {
            shown.append(text.substr(at, step.Length));
        }
        at += step.Length;
    }
    return shown;
}

// One forward pass notes where the first kept step begins and where the latest one ends, so white
// space in the middle stays. Invalid bytes are kept as text. When nothing is kept, keepFrom is
// still the size and keepTo 0, which gives an empty view.
std::string_view trimSpace(std::string_view text) {
    std::size_t keepFrom = text.size();
    std::size_t keepTo = 0;
    for (std::size_t at = 0; at < text.size();) {
        const utf8Step step = stepUTF8(text, at);
        if (!step.valid() || !isWhiteSpace(step.Codepoint)) {
            keepFrom = std::min(keepFrom, at);
            keepTo = at + step.Length;
        }
        at += step.Length;
    }
    return keepFrom < keepTo ? text.substr(keepFrom, keepTo - keepFrom) : std::string_view{};
}

void appendHex(std::string& out, std::uint32_t value, int width) {
    constexpr std::string_view k_digits = "0123456789abcdef";
    // Starts at the highest digit: value 0x1f with width 4 shifts by 12, 8, 4 and 0 and appends
    // "001f". The width may be at most 8, as shifting a 32-bit value by 32 or more is undefined.
    for (int shift = 4 * (width - 1); shift >= 0; shift -= 4) {
        out += k_digits[(value >> shift) & 0xfU];
    }
}

result<hostAndPort> splitHostPort(std::string_view authority) {
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::unexpected(makeError("unclosed IPv6 literal"));
        }
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) {
            return std::unexpected(makeError("bad host"));
        }
        // "[::1]:80" has its bracket at 4, so the host is the 3 characters from 1, "::1", and the
        // port "80".
        return hostAndPort{authority.substr(1, close - 1), rest.empty() ? rest : rest.substr(1)};
    }
    // The first colon splits, so "a:1:2" gives the port "1:2"; whether a port is a number is left
    // to the caller.
    const auto colon = authority.find(':');
    if (colon == std::string_view::npos) {
        return hostAndPort{authority, {}};
    }
    return hostAndPort{authority.substr(0, colon), authority.substr(colon + 1)};
}

}  // namespace kelvora
