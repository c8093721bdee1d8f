/*
 * Builds JSON text by appending to strings. A jsonObjectWriter starts with the opening brace,
 * startMember puts the separator and the name before each value, and finish closes the object.
 * Names and string values both go through appendJSONString.
 */
#include "store/json_writer.h"

#include <array>
#include <charconv>

#include "base/text.h"

namespace kelvora {
namespace {

// Four digits suffice because the largest code point passed in is U+2029.
void appendUnicodeEscape(std::string& out, std::int32_t codepoint) {
    out += "\\u";
    appendHex(out, static_cast<std::uint32_t>(codepoint), 4);
}

}  // namespace

void appendJSONString(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t at = 0; at < text.size();) {
        const utf8Step step = stepUTF8(text, at);
        if (!step.valid()) {
            out += "\xef\xbf\xbd";
            // Moves on by a single byte, so two stray bytes give two replacement characters.
            ++at;
            continue;
        }
        switch (step.Codepoint) {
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
                appendUnicodeEscape(out, step.Codepoint);
                break;
            default:
                if (step.Codepoint < 0x20) {
                    appendUnicodeEscape(out, step.Codepoint);
                } else {
                    out.append(text.substr(at, step.Length));
                }
        }
        at += step.Length;
    }
    out += '"';
}

void jsonObjectWriter::add(std::string_view name, std::string_view text) {
    startMember(name);
    appendJSONString(m_text, text);
}

void jsonObjectWriter::add(std::string_view name, std::int64_t number) {
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room.
    std::array<char, 24> digits{};
    const auto converted = std::to_chars(digits.data(), digits.data() + digits.size(), number);
    startMember(name);
    m_text.append(digits.data(), converted.ptr);
}

std::string jsonObjectWriter::finish() && {
    // Members do not end their own line, so a non-empty object needs a line break before its
    // brace.
    m_text += m_members == 0 ? "}\n" : "\n}\n";
    return std::move(m_text);
}

void jsonObjectWriter::startMember(std::string_view name) {
    // The separator precedes each member but the first, so no comma trails. The caller must append
    // a value next, or the text is not valid JSON.
    m_text += m_members++ == 0 ? "  " : ",\n  ";
    appendJSONString(m_text, name);
    m_text += ": ";
}

}  // namespace kelvora
