#include "main/quote.h"

#include <utf8proc.h>

namespace kelvora {
namespace {

bool isPrintable(utf8proc_int32_t codepoint) {
    if (codepoint == ' ') {
        return true;
    }
    switch (utf8proc_category(codepoint)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_MC:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO:
        case UTF8PROC_CATEGORY_PC:
        case UTF8PROC_CATEGORY_PD:
        case UTF8PROC_CATEGORY_PS:
        case UTF8PROC_CATEGORY_PE:
        case UTF8PROC_CATEGORY_PI:
        case UTF8PROC_CATEGORY_PF:
        case UTF8PROC_CATEGORY_PO:
        case UTF8PROC_CATEGORY_SM:
        case UTF8PROC_CATEGORY_SC:
        case UTF8PROC_CATEGORY_SK:
        case UTF8PROC_CATEGORY_SO:
            return true;
        default:
            return false;
    }
}

// Append `prefix` and `value` as `width` lower-case hexadecimal digits.
void appendHex(std::string& out, std::string_view prefix, unsigned value, int width) {
    constexpr std::string_view k_digits = "0123456789abcdef";
    out += prefix;
    for (int shift = 4 * (width - 1); shift >= 0; shift -= 4) {
        out += k_digits[(value >> shift) & 0xfU];
    }
}

void appendEscaped(std::string& out, utf8proc_int32_t codepoint) {
    switch (codepoint) {
        case '\a':
            out += "\\a";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\v':
            out += "\\v";
            return;
        default:
            break;
    }
    const auto value = static_cast<unsigned>(codepoint);
    if (codepoint < ' ' || codepoint == 0x7f) {
        appendHex(out, "\\x", value, 2);
    } else if (codepoint < 0x10000) {
        appendHex(out, "\\u", value, 4);
    } else {
        appendHex(out, "\\U", value, 8);
    }
}

}  // namespace

std::string quoted(std::string_view text) {
    std::string out = "\"";
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    std::size_t at = 0;
    while (at < text.size()) {
        utf8proc_int32_t codepoint = 0;
        const auto length = utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &codepoint);
        if (length <= 0) {
            appendHex(out, "\\x", bytes[at], 2);
            ++at;
            continue;
        }
        const auto width = static_cast<std::size_t>(length);
        if (codepoint == '"' || codepoint == '\\') {
            out += '\\';
            out += static_cast<char>(codepoint);
        } else if (isPrintable(codepoint)) {
            out.append(text.substr(at, width));
        } else {
            appendEscaped(out, codepoint);
        }
        at += width;
    }
    out += '"';
    return out;
}

}  // namespace kelvora
