// %q quoting: the result is printable and reads back to exactly the input.

#include <utf8proc.h>

#include "fuzz_checks.h"
#include "main/quote.h"

namespace {

using fuzzing::check;

// Checks quoting from both sides with one shared notion of printable. The entry point requires
// every character of the quoted text to be valid and printable, then unquote reverses the escapes
// and the result must equal the input byte for byte. While reversing, unquote also rejects an
// escape that was needless or longer than necessary, so each character has one accepted spelling.
bool isPrintable(char32_t codepoint) {
    if (codepoint == ' ') {
        return true;
    }
    // The plain blank has returned above, so other separators such as U+00A0 must be escaped.
    // Unassigned code points count as not printable, which ties the answer to the Unicode tables
    // of utf8proc.
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(codepoint))) {
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO:
        case UTF8PROC_CATEGORY_CN:
        case UTF8PROC_CATEGORY_ZS:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
            return false;
        default:
            return true;
    }
}

// Upper-case digits give nullopt. Callers pass at most 8 digits, which fit 32 bits; "00e9" gives
// 14 * 16 + 9 = 233.
std::optional<unsigned> hexValue(std::string_view digits) {
    unsigned value = 0;
    for (const char c : digits) {
        value <<= 4;
        if (c >= '0' && c <= '9') {
            value |= static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            value |= static_cast<unsigned>(c - 'a' + 10);
        } else {
            return std::nullopt;
        }
    }
    return value;
}

// Read a quoted text back; every escape must stand for something that could not be shown as it is.
std::string unquote(std::string_view quotedText) {
    // The length test keeps a lone quote from serving as both ends and the subtraction below from
    // wrapping.
    check(quotedText.size() >= 2 && quotedText.front() == '"' && quotedText.back() == '"', "not in double quotes");
    const std::string_view body = quotedText.substr(1, quotedText.size() - 2);
    std::string out;
    for (std::size_t at = 0; at < body.size();) {
        const char c = body[at];
        check(c != '"', "unescaped double quote inside");
        if (c != '\\') {
            out += c;
            ++at;
            continue;
        }
        check(at + 1 < body.size(), "backslash at the end");
        const char kind = body[at + 1];
        at += 2;
        // The two strings pair up by index and must stay in step: 'n' is at index 5 in the first,
        // the line feed at index 5 in the second.
        const std::string_view shortForms = "\"\\abfnrtv";
        const std::string_view meanings = "\"\\\a\b\f\n\r\t\v";
        if (const auto found = shortForms.find(kind); found != std::string_view::npos) {
            out += meanings[found];
            continue;
        }
        const std::size_t width = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
        check(width != 0, "unknown escape");
        check(body.size() - at >= width, "escape cut short");
        const auto value = hexValue(body.substr(at, width));
        check(value.has_value(), "escape digits are not lower-case hexadecimal");
        at += width;
        if (kind == 'x') {
            check(*value >= 0x80 || *value < 0x20 || *value == 0x7f, "printable ASCII written as \\x");
            check(std::string_view("\a\b\f\n\r\t\v").find(static_cast<char>(*value)) == std::string_view::npos,
                  "\\x used where a short escape exists");
            out += static_cast<char>(*value);
            continue;
        }
        check(*value >= 0x80 && *value <= 0x10ffff && (*value < 0xd800 || *value > 0xdfff),
              "\\u or \\U escape is not a non-ASCII scalar value");
        check((kind == 'u') == (*value < 0x10000), "\\U used for a code point that fits \\u, or the reverse");
        check(!isPrintable(*value), "printable code point escaped");
        fuzzing::appendUtf8(out, *value);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzzing::asText(data, size);
    const std::string result = kelvora::quoted(input);
    for (const fuzzing::utf8Unit& unit : fuzzing::decodeUnits(result)) {
        check(unit.Codepoint.has_value(), "output is not valid UTF-8");
        check(isPrintable(*unit.Codepoint), "output holds a character that is not printable");
    }
    check(unquote(result) == input, "quoted text does not read back to the input");
    return 0;
}
