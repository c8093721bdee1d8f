#pragma once

// Helpers shared by the fuzz targets: a failing property aborts, so libFuzzer records the input.

#include <utf8proc.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzing {

// Abort with `what` when `holds` is false.
inline void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "property violated: %s\n", what);
        std::abort();
    }
}

// Interpret the fuzzer's bytes as text.
inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// One unit of a byte string decoded as UTF-8: a code point, or a single byte that is not valid UTF-8.
struct utf8Unit {
    std::size_t Offset = 0;
    std::size_t Length = 1;
    std::optional<char32_t> Codepoint;
};

// Decode the unit at `at` strictly: no overlong forms, no surrogates, nothing above U+10FFFF.
inline utf8Unit decodeUnit(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    utf8Unit unit{at, 1, std::nullopt};
    if (lead < 0x80) {
        unit.Codepoint = lead;
        return unit;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, value = lead & 0x1fU, minimum = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, value = lead & 0x0fU, minimum = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, value = lead & 0x07U, minimum = 0x10000;
    } else {
        return unit;
    }
    if (text.size() - at < length) {
        return unit;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xc0U) != 0x80) {
            return unit;
        }
        value = (value << 6) | (next & 0x3fU);
    }
    if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
        return unit;
    }
    unit.Length = length;
    unit.Codepoint = value;
    return unit;
}

// All units of `text` in order.
inline std::vector<utf8Unit> decodeUnits(std::string_view text) {
    std::vector<utf8Unit> units;
    for (std::size_t at = 0; at < text.size();) {
        units.push_back(decodeUnit(text, at));
        at += units.back().Length;
    }
    return units;
}

inline bool isValidUtf8(std::string_view text) {
    for (const utf8Unit& unit : decodeUnits(text)) {
        if (!unit.Codepoint) {
            return false;
        }
    }
    return true;
}

inline void appendUtf8(std::string& out, char32_t codepoint) {
    if (codepoint < 0x80) {
        out += static_cast<char>(codepoint);
    } else if (codepoint < 0x800) {
        out += static_cast<char>(0xc0 | (codepoint >> 6));
        out += static_cast<char>(0x80 | (codepoint & 0x3f));
    } else if (codepoint < 0x10000) {
        out += static_cast<char>(0xe0 | (codepoint >> 12));
        out += static_cast<char>(0x80 | ((codepoint >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (codepoint & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (codepoint >> 18));
        out += static_cast<char>(0x80 | ((codepoint >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((codepoint >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (codepoint & 0x3f));
    }
}

// `text` with every byte that is not part of valid UTF-8 replaced by U+FFFD.
inline std::string replaceInvalidUtf8(std::string_view text) {
    std::string out;
    for (const utf8Unit& unit : decodeUnits(text)) {
        if (unit.Codepoint) {
            out.append(text.substr(unit.Offset, unit.Length));
        } else {
            appendUtf8(out, 0xfffd);
        }
    }
    return out;
}

// The Unicode White_Space property, read from utf8proc's general categories rather than written out as a
// list of code points: every separator (Zs, Zl, Zp), and the controls that the property adds to them, tab to
// carriage return and NEL.
inline bool isWhiteSpace(char32_t codepoint) {
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(codepoint))) {
        case UTF8PROC_CATEGORY_ZS:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
            return true;
        case UTF8PROC_CATEGORY_CC:
            return (codepoint >= 0x09 && codepoint <= 0x0d) || codepoint == 0x85;
        default:
            return false;
    }
}

// What an independent reading of `text` as one JSON document (RFC 8259) finds; inside strings, bytes that
// are not UTF-8 are taken as U+FFFD, as the program reads them.
struct jsonShape {
    bool Valid = false;
    char Top = 0;                // first byte of the value: '{', '[', '"', 'n', 't', 'f' or a number's
    bool LoneSurrogate = false;  // a \u escape names half of a surrogate pair on its own
};

namespace detail {

class jsonScanner {
public:
    explicit jsonScanner(std::string_view text) : m_text(text) {}

    jsonShape scan() {
        jsonShape shape;
        skipSpace();
        if (m_at >= m_text.size()) {
            return shape;
        }
        shape.Top = m_text[m_at];
        // Containers are tracked on an explicit stack so deep nesting cannot exhaust the real one.
        std::vector<char> open;
        bool expectValue = true;
        while (true) {
            skipSpace();
            if (expectValue) {
                if (m_at >= m_text.size()) {
                    return shape;
                }
                const char c = m_text[m_at];
                if (c == '{' || c == '[') {
                    open.push_back(c);
                    ++m_at;
                    skipSpace();
                    if (m_at < m_text.size() && m_text[m_at] == (c == '{' ? '}' : ']')) {
                        ++m_at;
                        open.pop_back();
                        expectValue = false;
                        continue;
                    }
                    if (c == '{' && !member()) {
                        return shape;
                    }
                    continue;
                }
                if (!scalar()) {
                    return shape;
                }
                expectValue = false;
                continue;
            }
            if (open.empty()) {
                break;
            }
            if (m_at >= m_text.size()) {
                return shape;
            }
            const char c = m_text[m_at++];
            if (c == ',') {
                if (open.back() == '{' && !member()) {
                    return shape;
                }
                expectValue = true;
            } else if (c == (open.back() == '{' ? '}' : ']')) {
                open.pop_back();
            } else {
                return shape;
            }
        }
        skipSpace();
        shape.Valid = m_at == m_text.size();
        shape.LoneSurrogate = m_loneSurrogate;
        return shape;
    }

private:
    void skipSpace() {
        while (m_at < m_text.size() &&
               (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' || m_text[m_at] == '\r')) {
            ++m_at;
        }
    }

    // A member name and its colon; the value follows.
    bool member() {
        skipSpace();
        if (m_at >= m_text.size() || m_text[m_at] != '"' || !string()) {
            return false;
        }
        skipSpace();
        if (m_at >= m_text.size() || m_text[m_at] != ':') {
            return false;
        }
        ++m_at;
        return true;
    }

    bool literal(std::string_view word) {
        if (m_text.substr(m_at, word.size()) != word) {
            return false;
        }
        m_at += word.size();
        return true;
    }

    bool scalar() {
        switch (m_text[m_at]) {
            case '"':
                return string();
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default:
                return number();
        }
    }

    bool digits() {
        const std::size_t start = m_at;
        while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') {
            ++m_at;
        }
        return m_at > start;
    }

    bool number() {
        if (m_at < m_text.size() && m_text[m_at] == '-') {
            ++m_at;
        }
        if (m_at < m_text.size() && m_text[m_at] == '0') {
            ++m_at;
        } else if (!digits()) {
            return false;
        }
        if (m_at < m_text.size() && m_text[m_at] == '.') {
            ++m_at;
            if (!digits()) {
                return false;
            }
        }
        if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
            ++m_at;
            if (m_at < m_text.size() && (m_text[m_at] == '+' || m_text[m_at] == '-')) {
                ++m_at;
            }
            if (!digits()) {
                return false;
            }
        }
        return true;
    }

    std::optional<unsigned> hex4() {
        if (m_text.size() - m_at < 4) {
            return std::nullopt;
        }
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_at++];
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                return std::nullopt;
            }
        }
        return value;
    }

    bool string() {
        ++m_at;
        std::optional<unsigned> pendingHigh;
        while (m_at < m_text.size()) {
            const auto c = static_cast<unsigned char>(m_text[m_at]);
            if (c == '"') {
                ++m_at;
                m_loneSurrogate = m_loneSurrogate || pendingHigh.has_value();
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c == '\\') {
                ++m_at;
                if (m_at >= m_text.size()) {
                    return false;
                }
                const char e = m_text[m_at++];
                if (e == 'u') {
                    const auto value = hex4();
                    if (!value) {
                        return false;
                    }
                    if (*value >= 0xdc00 && *value <= 0xdfff) {
                        m_loneSurrogate = m_loneSurrogate || !pendingHigh.has_value();
                        pendingHigh.reset();
                    } else {
                        m_loneSurrogate = m_loneSurrogate || pendingHigh.has_value();
                        pendingHigh.reset();
                        if (*value >= 0xd800 && *value <= 0xdbff) {
                            pendingHigh = *value;
                        }
                    }
                    continue;
                }
                if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                    return false;
                }
                m_loneSurrogate = m_loneSurrogate || pendingHigh.has_value();
                pendingHigh.reset();
                continue;
            }
            m_loneSurrogate = m_loneSurrogate || pendingHigh.has_value();
            pendingHigh.reset();
            // A byte that is not UTF-8 is read as U+FFFD, so it does not make the document invalid.
            m_at += decodeUnit(m_text, m_at).Length;
        }
        return false;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    bool m_loneSurrogate = false;
};

}  // namespace detail

inline jsonShape readJsonShape(std::string_view text) { return detail::jsonScanner(text).scan(); }

}  // namespace fuzzing
