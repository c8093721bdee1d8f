#pragma once

// Helpers shared by the fuzz targets: a failing property aborts, so libFuzzer records the input.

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
    std::size_t offset = 0;
    std::size_t length = 1;
    std::optional<char32_t> codepoint;
};

// Decode the unit at `at` strictly: no overlong forms, no surrogates, nothing above U+10FFFF.
inline utf8Unit decodeUnit(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    utf8Unit unit{at, 1, std::nullopt};
    if (lead < 0x80) {
        unit.codepoint = lead;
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
    unit.length = length;
    unit.codepoint = value;
    return unit;
}

// All units of `text` in order.
inline std::vector<utf8Unit> decodeUnits(std::string_view text) {
    std::vector<utf8Unit> units;
    for (std::size_t at = 0; at < text.size();) {
        units.push_back(decodeUnit(text, at));
        at += units.back().length;
    }
    return units;
}

inline bool isValidUtf8(std::string_view text) {
    for (const utf8Unit& unit : decodeUnits(text)) {
        if (!unit.codepoint) {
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
        if (unit.codepoint) {
            out.append(text.substr(unit.offset, unit.length));
        } else {
            appendUtf8(out, 0xfffd);
        }
    }
    return out;
}

// The Unicode White_Space property.
inline bool isWhiteSpace(char32_t codepoint) {
    switch (codepoint) {
        case 0x09:
        case 0x0a:
        case 0x0b:
        case 0x0c:
        case 0x0d:
        case 0x20:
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

// What an independent reading of `text` as one JSON document (RFC 8259) finds; inside strings, bytes that
// are not UTF-8 are taken as U+FFFD, as the program reads them.
struct jsonShape {
    bool valid = false;
    char top = 0;                // first byte of the value: '{', '[', '"', 'n', 't', 'f' or a number's
    bool loneSurrogate = false;  // a \u escape names half of a surrogate pair on its own
};

namespace detail {

class jsonScanner {
public:
    explicit jsonScanner(std::string_view text) : text_(text) {}

    jsonShape scan() {
        jsonShape shape;
        skipSpace();
        if (at_ >= text_.size()) {
            return shape;
        }
        shape.top = text_[at_];
        // Containers are tracked on an explicit stack so deep nesting cannot exhaust the real one.
        std::vector<char> open;
        bool expectValue = true;
        while (true) {
            skipSpace();
            if (expectValue) {
                if (at_ >= text_.size()) {
                    return shape;
                }
                const char c = text_[at_];
                if (c == '{' || c == '[') {
                    open.push_back(c);
                    ++at_;
                    skipSpace();
                    if (at_ < text_.size() && text_[at_] == (c == '{' ? '}' : ']')) {
                        ++at_;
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
            if (at_ >= text_.size()) {
                return shape;
            }
            const char c = text_[at_++];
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
        shape.valid = at_ == text_.size();
        shape.loneSurrogate = loneSurrogate_;
        return shape;
    }

private:
    void skipSpace() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    // A member name and its colon; the value follows.
    bool member() {
        skipSpace();
        if (at_ >= text_.size() || text_[at_] != '"' || !string()) {
            return false;
        }
        skipSpace();
        if (at_ >= text_.size() || text_[at_] != ':') {
            return false;
        }
        ++at_;
        return true;
    }

    bool literal(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) {
            return false;
        }
        at_ += word.size();
        return true;
    }

    bool scalar() {
        switch (text_[at_]) {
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
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            ++at_;
        }
        return at_ > start;
    }

    bool number() {
        if (at_ < text_.size() && text_[at_] == '-') {
            ++at_;
        }
        if (at_ < text_.size() && text_[at_] == '0') {
            ++at_;
        } else if (!digits()) {
            return false;
        }
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            if (!digits()) {
                return false;
            }
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) {
                ++at_;
            }
            if (!digits()) {
                return false;
            }
        }
        return true;
    }

    std::optional<unsigned> hex4() {
        if (text_.size() - at_ < 4) {
            return std::nullopt;
        }
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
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
        ++at_;
        std::optional<unsigned> pendingHigh;
        while (at_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                ++at_;
                loneSurrogate_ = loneSurrogate_ || pendingHigh.has_value();
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c == '\\') {
                ++at_;
                if (at_ >= text_.size()) {
                    return false;
                }
                const char e = text_[at_++];
                if (e == 'u') {
                    const auto value = hex4();
                    if (!value) {
                        return false;
                    }
                    if (*value >= 0xdc00 && *value <= 0xdfff) {
                        loneSurrogate_ = loneSurrogate_ || !pendingHigh.has_value();
                        pendingHigh.reset();
                    } else {
                        loneSurrogate_ = loneSurrogate_ || pendingHigh.has_value();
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
                loneSurrogate_ = loneSurrogate_ || pendingHigh.has_value();
                pendingHigh.reset();
                continue;
            }
            loneSurrogate_ = loneSurrogate_ || pendingHigh.has_value();
            pendingHigh.reset();
            // A byte that is not UTF-8 is read as U+FFFD, so it does not make the document invalid.
            at_ += decodeUnit(text_, at_).length;
        }
        return false;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    bool loneSurrogate_ = false;
};

}  // namespace detail

inline jsonShape readJsonShape(std::string_view text) { return detail::jsonScanner(text).scan(); }

}  // namespace fuzzing
