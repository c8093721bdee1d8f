#include "store/json_writer.h"

#include <array>
#include <charconv>

#include <utf8proc.h>

namespace kelvora {
namespace {

void appendUnicodeEscape(std::string& out, unsigned codepoint) {
    constexpr std::string_view k_digits = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += k_digits[(codepoint >> shift) & 0xfU];
    }
}

}  // namespace

void appendJSONString(std::string& out, std::string_view text) {
    out += '"';
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    std::size_t at = 0;
    while (at < text.size()) {
        utf8proc_int32_t codepoint = 0;
        const auto length = utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &codepoint);
        if (length <= 0) {
            out += "\xef\xbf\xbd";
            ++at;
            continue;
        }
        switch (codepoint) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            case '<':
            case '>':
            case '&':
            case 0x2028:
            case 0x2029:
                appendUnicodeEscape(out, static_cast<unsigned>(codepoint));
                break;
            default:
                if (codepoint < 0x20) {
                    appendUnicodeEscape(out, static_cast<unsigned>(codepoint));
                } else {
                    out.append(text.substr(at, static_cast<std::size_t>(length)));
                }
        }
        at += static_cast<std::size_t>(length);
    }
    out += '"';
}

void jsonObjectWriter::add(std::string_view name, std::string_view text) {
    startMember(name);
    appendJSONString(m_text, text);
}

void jsonObjectWriter::add(std::string_view name, std::int64_t number) {
    std::array<char, 24> digits{};
    const auto converted = std::to_chars(digits.data(), digits.data() + digits.size(), number);
    startMember(name);
    m_text.append(digits.data(), converted.ptr);
}

std::string jsonObjectWriter::finish() && {
    m_text += m_members == 0 ? "}\n" : "\n}\n";
    return std::move(m_text);
}

void jsonObjectWriter::startMember(std::string_view name) {
    m_text += m_members++ == 0 ? "  " : ",\n  ";
    appendJSONString(m_text, name);
    m_text += ": ";
}

}  // namespace kelvora
