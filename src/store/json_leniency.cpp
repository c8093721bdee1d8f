/*
 * Rewrites JSON text in one pass so that overflowing numbers, invalid UTF-8 and lone surrogate
 * escapes become harmless values, while other text, grammar errors included, is copied unchanged.
 * The pass switches between a step for text outside strings and one for text inside them, and each
 * step consumes input and appends to the output. Replacements that change the length are recorded
 * in order, which later lets an offset in the new text be mapped back to the original.
 */
#include "store/json_leniency.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "base/text.h"

namespace kelvora {
namespace {

constexpr std::string_view k_replacementCharacter = "\xef\xbf\xbd";
constexpr std::string_view k_replacementEscape = "\\ufffd";
// Beyond the 64-bit range, so still an integer that fits no field, yet well inside a double's.
constexpr std::string_view k_hugeInteger = "99999999999999999999";
constexpr std::string_view k_smallFraction = "0e0";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Where a value may start: a number anywhere else is a grammar error that rewriting it must not hide, as
// "1-1e400" would read as the one number "10e0".
bool startsValue(std::string_view text, std::size_t at) {
    if (at == 0) {
        return true;
    }
    const char before = text[at - 1];
    return before == '[' || before == ',' || before == ':' || before == ' ' || before == '\t' || before == '\n' ||
           before == '\r';
}

std::optional<unsigned> hexQuad(std::string_view text, std::size_t at) {
    if (text.size() < at + 4) {
        return std::nullopt;
    }
    unsigned value = 0;
    const auto parsed = std::from_chars(text.data() + at, text.data() + at + 4, value, 16);
    // Parsing stops at the first character that isn't a hex digit, so "12g4" gives a value but
    // ends early; the end pointer check refuses it.
    if (parsed.ec != std::errc{} || parsed.ptr != text.data() + at + 4) {
        return std::nullopt;
    }
    return value;
}

bool isHighSurrogate(unsigned value) { return value >= 0xd800 && value <= 0xdbff; }
bool isLowSurrogate(unsigned value) { return value >= 0xdc00 && value <= 0xdfff; }

// The end of the longest number the grammar allows at `at`, or `at` when none starts there.
std::size_t numberEnd(std::string_view text, std::size_t at) {
    std::size_t end = at;
    if (end < text.size() && text[end] == '-') {
        ++end;
    }
    if (end < text.size() && text[end] == '0') {
        ++end;
    } else if (end < text.size() && isDigit(text[end])) {
        while (end < text.size() && isDigit(text[end])) {
            ++end;
        }
    } else {
        return at;
    }
    // A point or exponent is taken only with a digit after it: "1.x" and "1e+" both end after the
    // "1", and the rest is copied as ordinary text.
    if (end + 1 < text.size() && text[end] == '.' && isDigit(text[end + 1])) {
        end += 2;
        while (end < text.size() && isDigit(text[end])) {
            ++end;
        }
    }
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        std::size_t digits = end + 1;
        if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) {
            ++digits;
        }
        if (digits < text.size() && isDigit(text[digits])) {
            end = digits;
            while (end < text.size() && isDigit(text[end])) {
                ++end;
            }
        }
    }
    return end;
}

class relaxer {
public:
    explicit relaxer(std::string_view text) : m_text(text) { m_out.Text.reserve(text.size()); }

    // Hands over the collected output, so a relaxer serves for one run. A string left open simply
    // ends with the text.
    relaxedJSON run() {
        while (m_at < m_text.size()) {
            if (m_inString) {
                stringStep();
            } else {
                valueStep();
            }
        }
        return std::move(m_out);
    }

private:
    void copy(std::size_t length) {
        m_out.Text.append(m_text.substr(m_at, length));
        m_at += length;
    }

    void replace(std::size_t length, std::string_view with) {
        const std::size_t from = m_out.Text.size();
        m_out.Text.append(with);
        // A replacement of equal length shifts no later offset, so it needs no record.
        if (length != with.size()) {
            m_out.Rewrites.push_back({from, m_out.Text.size(), m_at, m_at + length});
        }
        m_at += length;
    }

    void valueStep() {
        const char c = m_text[m_at];
        if (c == '"') {
            m_inString = true;
            copy(1);
            return;
        }
        const std::size_t end = numberEnd(m_text, m_at);
        if (end == m_at) {
            copy(1);
            return;
        }
        const std::string_view number = m_text.substr(m_at, end - m_at);
        // The library reads numbers with strtod too, and refuses those it takes for infinite.
        if (!startsValue(m_text, m_at) || !std::isinf(std::strtod(std::string(number).c_str(), nullptr))) {
            copy(number.size());
            return;
        }
        // The kind of number is kept: 400 nines become another integer, while "1e400" becomes
        // "0e0", still written with an exponent.
        const bool integer = number.find_first_of(".eE") == std::string_view::npos;
        replace(number.size(), integer ? k_hugeInteger : k_smallFraction);
    }

    void stringStep() {
        const auto c = static_cast<unsigned char>(m_text[m_at]);
        if (c == '"') {
            m_inString = false;
            copy(1);
            return;
        }
        if (c == '\\') {
            escapeStep();
            return;
        }
        if (c < 0x80) {
            copy(1);
            return;
        }
        if (const utf8Step step = stepUTF8(m_text, m_at); step.valid()) {
            copy(step.Length);
        } else {
            // Only one byte is replaced before looking again, so two stray 0xff bytes give two
            // replacement characters.
            replace(1, k_replacementCharacter);
        }
    }

    void escapeStep() {
        if (m_at + 1 >= m_text.size() || m_text[m_at + 1] != 'u') {
            // Taking both characters keeps an escaped quote from ending the string; the minimum
            // covers a backslash that ends the text.
            copy(std::min<std::size_t>(2, m_text.size() - m_at));
            return;
        }
        const auto value = hexQuad(m_text, m_at + 2);
        if (!value) {
            copy(2);
            return;
        }
        // The four digits were just read, so `m_at + 6` is at most the text's size and substr
        // can't throw.
        if (isHighSurrogate(*value) && m_text.substr(m_at + 6, 2) == "\\u") {
            if (const auto low = hexQuad(m_text, m_at + 8); low && isLowSurrogate(*low)) {
                copy(12);
                return;
            }
        }
        if (isHighSurrogate(*value) || isLowSurrogate(*value)) {
            replace(6, k_replacementEscape);
            return;
        }
        copy(6);
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    bool m_inString = false;
    relaxedJSON m_out;
};

}  // namespace

std::size_t relaxedJSON::originalOffset(std::size_t at) const {
    // The search relies on rewrites being in ascending order. If a bad byte at offset 1 grew to
    // three bytes, the record is {1, 4, 1, 2}: offset 2 lies inside it and maps to 1, and offset 4
    // maps to 2 + (4 - 4) = 2.
    const auto after = std::upper_bound(Rewrites.begin(), Rewrites.end(), at,
                                        [](std::size_t offset, const rewrite& entry) { return offset < entry.From; });
    if (after == Rewrites.begin()) {
        return at;
    }
    const rewrite& last = *std::prev(after);
    return at < last.To ? last.OriginalFrom : last.OriginalTo + (at - last.To);
}

relaxedJSON relaxJSON(std::string_view text) { return relaxer(text).run(); }

}  // namespace kelvora
