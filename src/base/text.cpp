#include "base/text.h"

#include <utf8proc.h>

#include <algorithm>

namespace kelvora {
namespace {

bool isWhiteSpace(utf8proc_int32_t codepoint) {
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

bool isControl(utf8proc_int32_t codepoint) { return codepoint < 0x20 || (codepoint >= 0x7f && codepoint <= 0x9f); }

}  // namespace

std::string withoutControls(std::string_view text) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    std::string shown;
    shown.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        utf8proc_int32_t codepoint = -1;
        const auto length = utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &codepoint);
        if (length <= 0 || isControl(codepoint)) {
            shown += '?';
            at += length > 0 ? static_cast<std::size_t>(length) : 1;
            continue;
        }
        shown.append(text.substr(at, static_cast<std::size_t>(length)));
        at += static_cast<std::size_t>(length);
    }
    return shown;
}

std::string_view trimSpace(std::string_view text) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    std::size_t keepFrom = text.size();
    std::size_t keepTo = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        utf8proc_int32_t codepoint = -1;
        auto length = utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &codepoint);
        const std::size_t width = length > 0 ? static_cast<std::size_t>(length) : 1;
        if (length <= 0 || !isWhiteSpace(codepoint)) {
            keepFrom = std::min(keepFrom, at);
            keepTo = at + width;
        }
        at += width;
    }
    return keepFrom < keepTo ? text.substr(keepFrom, keepTo - keepFrom) : std::string_view{};
}

}  // namespace kelvora
