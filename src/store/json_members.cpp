/*
 * Decodes one JSON object into fields supplied by the caller, in two phases, so that broken text
 * changes nothing. decodeMembers has relaxJSON rewrite the text and runs the JSON library's event
 * parser over the result; memberCollector receives the events, matches top-level keys to members
 * and stages their values by member index. The staged values move into the fields once the parse
 * has succeeded. A wrong type or range does not stop the parse: the first such problem is kept and
 * returned after the fields are set, whereas a syntax error returns before.
 */
#include "store/json_members.h"

#include <utf8proc.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <optional>
#include <vector>

#include "base/text.h"
#include "store/json_leniency.h"

namespace kelvora {
namespace {

constexpr std::string_view k_byteOrderMark = "\xef\xbb\xbf";
constexpr std::size_t k_unknownMember = std::numeric_limits<std::size_t>::max();

using json = nlohmann::json;
using stagedValue = std::variant<std::string, std::int64_t>;

// The representative of a code point's simple case-folding class.
utf8proc_int32_t simpleFold(utf8proc_int32_t codepoint) {
    utf8proc_int32_t folded[4];
    int lastBoundClass = 0;
    // Only a one-to-one folding is taken: K and the Kelvin sign U+212A both give k. U+00DF would
    // fold to two letters, so it goes on to its lower case, where the capital U+1E9E meets it.
    if (utf8proc_decompose_char(codepoint, folded, 4, UTF8PROC_CASEFOLD, &lastBoundClass) == 1) {
        return folded[0];
    }
    // Full folding expands these; the simple form is the lower case, except for the dotted capital I.
    return codepoint == 0x130 ? codepoint : utf8proc_tolower(codepoint);
}

// Reads the step at `at`, which must lie inside the text, and moves past it. An invalid byte
// yields -1 minus its value (0xff gives -256), and no real code point is negative.
bool nextCodepoint(std::string_view text, std::size_t& at, utf8proc_int32_t& codepoint) {
    const utf8Step step = stepUTF8(text, at);
    codepoint =
        step.valid() ? step.Codepoint : -1 - static_cast<utf8proc_int32_t>(static_cast<unsigned char>(text[at]));
    at += step.Length;
    return step.valid();
}

// Walks both names a code point at a time. Byte lengths are not compared up front because equal
// names may differ in them: k takes one byte, the Kelvin sign three.
bool equalFold(std::string_view left, std::string_view right) {
    std::size_t leftAt = 0;
    std::size_t rightAt = 0;
    while (leftAt < left.size() && rightAt < right.size()) {
        utf8proc_int32_t leftPoint = 0;
        utf8proc_int32_t rightPoint = 0;
        const bool leftValid = nextCodepoint(left, leftAt, leftPoint);
        const bool rightValid = nextCodepoint(right, rightAt, rightPoint);
        if (leftValid != rightValid) {
            return false;
        }
        if (leftValid ? simpleFold(leftPoint) != simpleFold(rightPoint) : leftPoint != rightPoint) {
            return false;
        }
    }
    // When one name is a prefix of the other, as with key and keys, one side still has bytes left.
    return leftAt == left.size() && rightAt == right.size();
}

// An exact match anywhere in the list beats a case-insensitive one, hence the two passes: with
// members ID and id, the key id picks the second. Within a pass the first hit wins.
std::size_t findMember(std::span<const jsonMember> members, std::string_view name) {
    for (std::size_t index = 0; index < members.size(); ++index) {
        if (members[index].Name == name) {
            return index;
        }
    }
    for (std::size_t index = 0; index < members.size(); ++index) {
        if (equalFold(members[index].Name, name)) {
            return index;
        }
    }
    return k_unknownMember;
}

// outOfRange is an integer literal that does not fit std::int64_t; it is kept apart from fraction
// so that an integer field can report the range instead of the type.
enum class valueKind { null, boolean, integer, fraction, outOfRange, string, object, array };

std::string_view describe(valueKind kind) {
    switch (kind) {
        case valueKind::null:
            return "null";
        case valueKind::boolean:
            return "a boolean";
        case valueKind::integer:
        case valueKind::outOfRange:
            return "a number";
        case valueKind::fraction:
            return "a number with a fraction or exponent";
        case valueKind::string:
            return "a string";
        case valueKind::object:
            return "an object";
        case valueKind::array:
            return "an array";
    }
    return "a value";
}

// Collects what the members would receive; nothing reaches the fields until the whole text has parsed.
class memberCollector {
public:
    // `input` is held by reference and may still be empty here; it is read only when a parse error
    // needs its offset translated.
    memberCollector(std::span<const jsonMember> members, const relaxedJSON& input)
        : m_members(members), m_input(input), Staged(members.size()) {}

    bool null() { return onValue(valueKind::null); }
    bool boolean(bool) { return onValue(valueKind::boolean); }
    bool number_integer(std::int64_t value) { return onValue(valueKind::integer, value); }
    bool number_unsigned(std::uint64_t value) {
        // 9223372036854775807 still fits; one more would turn negative in the cast below.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return onValue(valueKind::outOfRange);
        }
        return onValue(valueKind::integer, static_cast<std::int64_t>(value));
    }
    bool number_float(double, const std::string& literal) {
        // Integer literals beyond 64 bits arrive here too; only the spelling tells them apart.
        const bool integerLiteral = literal.find_first_of(".eE") == std::string::npos;
        // So 1.0 and 1e3 count as fractions although their values are whole, and an integer field
        // refuses them.
        return onValue(integerLiteral ? valueKind::outOfRange : valueKind::fraction);
    }
    bool string(std::string& value) { return onValue(valueKind::string, 0, &value); }
    bool binary(json::binary_t&) { return true; }
    // The top-level object bypasses onValue, which would report it as a problem. A nested one is
    // passed on before the depth grows, so that onValue still sees the level of the key it belongs
    // to.
    bool start_object(std::size_t) {
        if (m_depth == 0) {
            m_topIsObject = true;
        } else {
            onValue(valueKind::object);
        }
        ++m_depth;
        return true;
    }
    bool key(std::string& name) {
        // Keys of nested objects are not looked up: {"a":{"b":1}} does not fill a member b.
        if (m_depth == 1 && m_topIsObject) {
            m_pending = findMember(m_members, name);
        }
        return true;
    }
    bool end_object() { return leaveContainer(); }
    bool start_array(std::size_t) {
        onValue(valueKind::array);
        ++m_depth;
        return true;
    }
    bool end_array() { return leaveContainer(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& failure) {
        // `position` counts the bytes read, the offending one included: for the text {] it is 2
        // and the offset 1. Zero must not wrap around.
        const std::size_t offset = m_input.originalOffset(position > 0 ? position - 1 : 0);
        SyntaxError = makeError("invalid JSON at byte " + std::to_string(offset) + ": " + syntaxProblem(failure));
        return false;
    }

private:
    std::string syntaxProblem(const nlohmann::detail::exception& failure) const {
        // Once the top-level value has ended, whatever the parser objects to comes after it.
        if (m_complete) {
            return "trailing data after the value";
        }
        if (failure.id == 406) {
            return "number out of range";
        }
        // Only the library's fixed wording is consulted; its message also quotes the input, which holds the key.
        const std::string_view text = failure.what();
        const auto detail = text.find(" - ");
        const std::string_view problem = detail == std::string_view::npos ? text : text.substr(detail + 3);
        // The first match wins, so longer openings stand before the shorter ones they begin with;
        // otherwise an unexpected end of input would be reported as an unexpected token.
        constexpr std::pair<std::string_view, std::string_view> k_problems[] = {
            {"invalid string: control character", "unescaped control character in a string"},
            {"invalid string: missing closing quote", "unterminated string"},
            {"invalid string", "invalid escape in a string"},
            {"invalid number", "invalid number"},
            {"invalid literal", "invalid literal"},
            {"unexpected end of input", "unexpected end of input"},
            {"unexpected", "unexpected token"},
        };
        for (const auto& [start, wording] : k_problems) {
            if (problem.starts_with(start)) {
                return std::string(wording);
            }
        }
        return "syntax error";
    }

    bool leaveContainer() {
        --m_depth;
        m_complete = m_depth == 0;
        return true;
    }

    // Files a value under the member whose key came just before it. The result is true even for a
    // wrong type, so that parsing goes on and later members are still staged. `text` is set for
    // strings only.
    bool onValue(valueKind kind, std::int64_t number = 0, std::string* text = nullptr) {
        if (m_depth == 0) {
            // An array has only begun here; leaveContainer completes it. A top-level null is
            // accepted and stages nothing.
            m_complete = kind != valueKind::array;
            if (kind != valueKind::null) {
                recordTopProblem(kind);
            }
            return true;
        }
        if (m_depth != 1 || !m_topIsObject || m_pending == k_unknownMember) {
            return true;
        }
        const std::size_t index = m_pending;
        // With duplicate keys the last usable value wins: after 1, a second value 2 replaces it,
        // while a null or a wrong type leaves the 1 staged.
        m_pending = k_unknownMember;
        if (kind == valueKind::null) {
            return true;
        }
        const jsonMember& member = m_members[index];
        if (std::holds_alternative<std::string*>(member.Field)) {
            if (kind == valueKind::string) {
                Staged[index] = std::move(*text);
            } else {
                recordProblem(member, std::string(describe(kind)) + ", not a string");
            }
        } else if (kind == valueKind::integer) {
            Staged[index] = number;
        } else if (kind == valueKind::outOfRange) {
            recordProblem(member, "outside the signed 64-bit integer range");
        } else {
            recordProblem(member, std::string(describe(kind)) + ", not an integer");
        }
        return true;
    }

    void recordTopProblem(valueKind kind) {
        if (!FirstProblem) {
            // Every kind of number reads as "a number" here; a fraction does not matter when an
            // object was wanted.
            const bool number = kind == valueKind::fraction || kind == valueKind::outOfRange;
            FirstProblem = makeError("the JSON value is " + std::string(describe(number ? valueKind::integer : kind)) +
                                     ", not an object");
        }
    }

    void recordProblem(const jsonMember& member, const std::string& problem) {
        // Later problems are dropped. The message takes the member's own name, not the key as
        // spelled in the text.
        if (!FirstProblem) {
            FirstProblem = makeError("member \"" + std::string(member.Name) + "\" is " + problem);
        }
    }

    std::span<const jsonMember> m_members;
    const relaxedJSON& m_input;
    std::size_t m_depth = 0;
    std::size_t m_pending = k_unknownMember;
    bool m_topIsObject = false;
    bool m_complete = false;

public:
    // Parallel to the members; an empty slot leaves its field as it was. onValue stages only the
    // type that the field points to, which the std::get in decodeMembers relies on.
    std::vector<std::optional<stagedValue>> Staged;
    std::optional<error> SyntaxError;
    std::optional<error> FirstProblem;
};

}  // namespace

result<void> decodeMembers(std::string_view text, std::span<const jsonMember> members) {
    // The library would skip a leading mark silently, so it has to be refused here.
    if (text.starts_with(k_byteOrderMark)) {
        return std::unexpected(makeError("invalid JSON at byte 0: byte-order mark"));
    }
    // The parser takes a NUL byte for the end of the input and would ignore whatever follows it.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        return std::unexpected(makeError("invalid JSON at byte " + std::to_string(nul) + ": NUL byte"));
    }
    // Declared before the collector, which keeps a reference to it; relaxJSON fills it afterwards.
    relaxedJSON relaxed;
    memberCollector collector(members, relaxed);
    try {
        // The library refuses some texts that the grammar allows; those are rewritten first.
        relaxed = relaxJSON(text);
        // The last two arguments demand the end of the input after the value and refuse comments.
        if (!json::sax_parse(relaxed.Text.begin(), relaxed.Text.end(), &collector, json::input_format_t::json, true,
                             false)) {
            return std::unexpected(collector.SyntaxError.value_or(makeError("invalid JSON")));
        }
    } catch (const std::exception&) {
        return std::unexpected(makeError("decode JSON: out of memory"));
    }
    for (std::size_t index = 0; index < members.size(); ++index) {
        if (!collector.Staged[index]) {
            continue;
        }
        std::visit(
            [&](auto* field) {
                using fieldType = std::remove_pointer_t<decltype(field)>;
                *field = std::get<fieldType>(std::move(*collector.Staged[index]));
            },
            members[index].Field);
    }
    // Checked after the fields are set: with two integer members, {"a":"x","b":5} stores 5 in b
    // and then fails because of a.
    if (collector.FirstProblem) {
        return std::unexpected(*collector.FirstProblem);
    }
    return {};
}

}  // namespace kelvora
