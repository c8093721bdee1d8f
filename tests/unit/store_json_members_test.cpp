/*
 * Checks the rules by which JSON text fills a config or a list of named members. A table of texts
 * goes through decodeConfig, each row giving either the record or the exact error expected. The
 * other tests call decodeMembers with pointers to local strings, so they can look at the targets
 * even after a failed call. That shows two kinds of failure: a syntax error leaves every target
 * untouched, while a member of the wrong type still lets well-typed ones through.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "store/config.h"
#include "store/json_members.h"

namespace kelvora {
namespace {

// The other fields keep their defaults, so comparing whole records also shows that nothing else
// was set.
config withKey(std::string key) {
    config record;
    record.APIKey = std::move(key);
    return record;
}

config withUsed(std::int64_t used) {
    config record;
    record.StorageUsedBytes = used;
    return record;
}

TEST(decodeConfig, followsTheReadingRules) {
    // An empty Error marks a text that must decode, and its result is compared with Expected.
    // Otherwise decoding must fail with exactly the text in Error.
    struct row {
        std::string Text;
        config Expected;
        std::string Error;
    };
    // All six values differ from the defaults and from each other, so a member stored in the wrong
    // field would show.
    const config full{"k", "2026-01-02T03:04:05Z", "default", "yesterday", 5, -6};
    // U+212A, which simple case folding maps to `k`. Matching a name therefore can't stop at ASCII
    // letters, nor expect equal byte lengths: this one character takes three bytes.
    const std::string kelvinSign = "\xe2\x84\xaa";
    // U+017F, which folds to `s`. The dotless i (bytes c4 b1) in a row below has no such folding
    // to `i`, so that name stays unknown and is ignored.
    const std::string longS = "\xc5\xbf";
    // Byte positions count from 0 in the text as given. In `{"api_key":"s3cret","n":01}` the 0 is
    // byte 24 and complete as a number, so the 1 at byte 25 is the unexpected token. Bytes that
    // are not UTF-8 are replaced one by one: `ed a0 80` gives three U+FFFD and `f4 90 80 80` four.
    // U+FFFD itself takes three bytes, so in the row with two `ff` bytes, counting in the replaced
    // text would move the error four bytes past 39.
    const row rows[] = {
        // Names: exact, any letter case, Unicode simple folding; underscores and everything else exact.
        {R"({"api_key":"k","paired_at":"2026-01-02T03:04:05Z","depot":"default","last_sync":"yesterday",)"
         R"("storage_used_bytes":5,"storage_limit_bytes":-6})",
         full, ""},
        {R"({"API_KEY":"k"})", withKey("k"), ""},
        {R"({"Api_Key":"k"})", withKey("k"), ""},
        {R"({"api\u005fkey":"k"})", withKey("k"), ""},
        {"{\"api_" + kelvinSign + "ey\":\"k\"}", withKey("k"), ""},
        {R"({"API_\u212aEY":"k"})", withKey("k"), ""},
        {"{\"" + longS + "torage_used_bytes\":7}", withUsed(7), ""},
        {R"({"apikey":"k"})", {}, ""},
        {R"({"api-key":"k","api key":"k","api_key ":"k"})", {}, ""},
        {"{\"ap\xc4\xb1_key\":\"k\"}", {}, ""},
        // Duplicates and nulls.
        {R"({"api_key":"a","api_key":"b"})", withKey("b"), ""},
        {R"({"api_key":"a","API_KEY":"b"})", withKey("b"), ""},
        {R"({"api_key":"a","api_key":null})", withKey("a"), ""},
        {R"({"api_key":null,"storage_used_bytes":null})", {}, ""},
        // Types of text members.
        {R"({"api_key":7})", {}, R"(member "api_key" is a number, not a string)"},
        {R"({"api_key":true})", {}, R"(member "api_key" is a boolean, not a string)"},
        {R"({"api_key":{"s3cret":1}})", {}, R"(member "api_key" is an object, not a string)"},
        {R"({"api_key":["s3cret"]})", {}, R"(member "api_key" is an array, not a string)"},
        // Integer members and their range.
        {R"({"storage_used_bytes":9223372036854775807})", withUsed(INT64_MAX), ""},
        {R"({"storage_used_bytes":-9223372036854775808})", withUsed(INT64_MIN), ""},
        {R"({"storage_used_bytes":-0})", withUsed(0), ""},
        {R"({"storage_used_bytes":9223372036854775808})",
         {},
         R"(member "storage_used_bytes" is outside the signed 64-bit integer range)"},
        {R"({"storage_used_bytes":-9223372036854775809})",
         {},
         R"(member "storage_used_bytes" is outside the signed 64-bit integer range)"},
        {R"({"storage_used_bytes":18446744073709551616})",
         {},
         R"(member "storage_used_bytes" is outside the signed 64-bit integer range)"},
        {R"({"storage_used_bytes":1.5})",
         {},
         R"(member "storage_used_bytes" is a number with a fraction or exponent, not an integer)"},
        {R"({"storage_used_bytes":1.0})",
         {},
         R"(member "storage_used_bytes" is a number with a fraction or exponent, not an integer)"},
        {R"({"storage_used_bytes":1e3})",
         {},
         R"(member "storage_used_bytes" is a number with a fraction or exponent, not an integer)"},
        {R"({"storage_used_bytes":-0.0})",
         {},
         R"(member "storage_used_bytes" is a number with a fraction or exponent, not an integer)"},
        {R"({"storage_used_bytes":"5"})", {}, R"(member "storage_used_bytes" is a string, not an integer)"},
        {R"({"storage_used_bytes":false})", {}, R"(member "storage_used_bytes" is a boolean, not an integer)"},
        // The first problem is reported; later members are still checked and do not replace it.
        {R"({"storage_limit_bytes":"x","api_key":"k","depot":1})",
         {},
         R"(member "storage_limit_bytes" is a string, not an integer)"},
        // The top-level value.
        {"null", {}, ""},
        {" \t\r\nnull\r\n", {}, ""},
        {"{}", {}, ""},
        {R"(["s3cret"])", {}, "the JSON value is an array, not an object"},
        {R"("s3cret")", {}, "the JSON value is a string, not an object"},
        {"1.5", {}, "the JSON value is a number, not an object"},
        {"true", {}, "the JSON value is a boolean, not an object"},
        // Members of other names are ignored whatever they hold, however deep.
        {R"({"extra":{"api_key":"x","list":[1,{"depot":null}],"n":1e308},"depot":"d","z":[[]]})",
         [] {
             // Just the top-level depot counts: the null depot and the api_key inside `extra`
             // belong to deeper objects and must not reach the record. The 1e308 there still fits
             // a double, unlike the 1e400 in the rows that follow.
             config record;
             record.Depot = "d";
             return record;
         }(),
         ""},
        {R"({"list":[{"api_key":"x"}],"nested":{"api_key":"y"}})", {}, ""},
        // Numbers beyond a double's range: ignored where nobody reads them, a type error where a field does.
        {R"({"n":1e400,"m":-1e999,"o":[)" + std::string(400, '7') + R"(],"api_key":"k"})", withKey("k"), ""},
        {R"({"storage_used_bytes":1e400,"api_key":"k"})", withKey("k"),
         R"(member "storage_used_bytes" is a number with a fraction or exponent, not an integer)"},
        {R"({"storage_used_bytes":-)" + std::string(400, '9') + R"(,"api_key":"k"})", withKey("k"),
         R"(member "storage_used_bytes" is outside the signed 64-bit integer range)"},
        {R"({"api_key":1e400,"depot":"d"})",
         [] {
             // The exponent puts 1e400 beyond a double, and the message describes how the number
             // is written. The next row's 400 digits are just as far out of range but have no
             // fraction or exponent, so they are reported plainly as a number.
             config record;
             record.Depot = "d";
             return record;
         }(),
         R"(member "api_key" is a number with a fraction or exponent, not a string)"},
        {R"({"api_key":)" + std::string(400, '1') + "}", {}, R"(member "api_key" is a number, not a string)"},
        {"1e400", {}, "the JSON value is a number, not an object"},
        // Lone surrogate escapes and bytes that are not UTF-8 read as U+FFFD; a pair stays one character.
        {R"({"api_key":"a\ud800b\udc00c\ud800\ud800"})", withKey("a\uFFFDb\uFFFDc\uFFFD\uFFFD"), ""},
        {R"({"api_key":"\uD83D\uDE00\udbff"})", withKey("\U0001F600\uFFFD"), ""},
        {"{\"api_key\":\"k\xff\xc3(\xed\xa0\x80\xf4\x90\x80\x80\"}",
         withKey("k\uFFFD\uFFFD(\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"), ""},
        {"{\"api\xff_key\":\"k\"}", {}, ""},
        // White space is blank, tab, CR and LF only.
        {" \t\r\n{\"api_key\" :\t\"k\"\r\n}\n", withKey("k"), ""},
        {"\f{}", {}, "invalid JSON at byte 0: invalid literal"},
        {"{}\v", {}, "invalid JSON at byte 2: trailing data after the value"},
        {"\xc2\xa0{}", {}, "invalid JSON at byte 0: invalid literal"},
        // Syntax errors, empty input, byte-order mark and trailing data; none repeats the input.
        {"", {}, "invalid JSON at byte 0: unexpected end of input"},
        {" \n", {}, "invalid JSON at byte 2: unexpected end of input"},
        {"\xef\xbb\xbf{}", {}, "invalid JSON at byte 0: byte-order mark"},
        {R"({"api_key":"s3cret"} {})", {}, "invalid JSON at byte 21: trailing data after the value"},
        {R"({"api_key":"s3cret"}x)", {}, "invalid JSON at byte 20: trailing data after the value"},
        {"null null", {}, "invalid JSON at byte 8: trailing data after the value"},
        {R"({"api_key":"s3cret)", {}, "invalid JSON at byte 18: unterminated string"},
        {"{\"api_key\":\"s3cret\x01\"}", {}, "invalid JSON at byte 18: unescaped control character in a string"},
        {R"({"api_key":"s3cret\q"})", {}, "invalid JSON at byte 19: invalid escape in a string"},
        {R"({"api_key":"s3cret",})", {}, "invalid JSON at byte 20: unexpected token"},
        {R"({"api_key":"s3cret","n":01})", {}, "invalid JSON at byte 25: unexpected token"},
        {R"({"api_key":"s3cret","n":-})", {}, "invalid JSON at byte 25: invalid number"},
        // Rewritten stretches before a syntax error do not move the byte it is reported at.
        {"{\"a\":\"\xff\xff\",\"n\":1e400,\"api_key\":\"s3cret\",}", {}, "invalid JSON at byte 39: unexpected token"},
        {"[\"\xff\"]x", {}, "invalid JSON at byte 5: trailing data after the value"},
        {R"({"n":)" + std::string(400, '5') + "x}", {}, "invalid JSON at byte 405: invalid literal"},
        // A number right after another token stays an error when it is too large to read.
        {R"({"n":1-1e400})", {}, "invalid JSON at byte 11: unexpected token"},
        {R"({"n":1.-)" + std::string(400, '9') + "}", {}, "invalid JSON at byte 7: invalid number"},
        {R"({"n":"x"-1e400})", {}, "invalid JSON at byte 13: unexpected token"},
        {R"({"api_key":"s3cret\ud800)", {}, "invalid JSON at byte 24: unterminated string"},
        {R"({'api_key':'s3cret'})", {}, "invalid JSON at byte 1: invalid literal"},
        {R"({api_key:"s3cret"})", {}, "invalid JSON at byte 1: invalid literal"},
        {R"(/*s3cret*/{})", {}, "invalid JSON at byte 0: invalid literal"},
        {R"({"api_key":"s3cret")", {}, "invalid JSON at byte 19: unexpected end of input"},
        {R"({"api_key":"s3cret","depot":1.5)", {}, "invalid JSON at byte 31: unexpected end of input"},
    };
    for (const row& r : rows) {
        // Adds the row's text to any failure message, since the line number is the same for every
        // row.
        SCOPED_TRACE(r.Text);
        const auto decoded = decodeConfig(r.Text);
        if (r.Error.empty()) {
            // A failed ASSERT ends the whole test, so the rows after it are not tried; a failed
            // EXPECT lets the loop go on.
            ASSERT_TRUE(decoded.has_value()) << decoded.error().Message;
            EXPECT_EQ(*decoded, r.Expected);
        } else {
            ASSERT_FALSE(decoded.has_value());
            EXPECT_EQ(decoded.error().Message, r.Error);
            // Many of the failing rows carry `s3cret` as a value, in a comment or in broken text.
            // Error messages may name a known member, a type or a position, but must not quote
            // what the input held.
            EXPECT_EQ(decoded.error().Message.find("s3cret"), std::string::npos);
        }
    }
}

TEST(decodeMembers, setsNothingUnlessTheWholeTextParses) {
    std::string version = "before";
    // The member holds the address of `version`, so the string must outlive the calls, and the
    // checks below read what was stored through it.
    const std::array members{jsonMember{"version", &version}};
    // The object is complete and valid before the stray x, so storing values while still parsing
    // would already have changed `version`.
    EXPECT_FALSE(decodeMembers(R"({"version":"2.1"} x)", members));
    // Here the first of two duplicates is complete and the text ends where the second one's value
    // should be. The first must not be stored either.
    EXPECT_FALSE(decodeMembers(R"({"version":"2.1","version":)", members));
    EXPECT_EQ(version, "before");
}

TEST(decodeMembers, refusesANulByteAnywhere) {
    std::string version = "before";
    const std::array members{jsonMember{"version", &version}};
    using namespace std::string_view_literals;
    // The sv suffix keeps the full length, NUL included. Taken as C strings, all three texts would
    // end at the NUL and look like valid JSON: an object, the same object again, and null. The
    // second has nothing after its NUL, so even one at the very end must be refused.
    for (const std::string_view text : {"{\"version\":\"2.1\"}\0 x"sv, "{\"version\":\"2.1\"}\0"sv, "null\0{"sv}) {
        const auto decoded = decodeMembers(text, members);
        ASSERT_FALSE(decoded);
        // Only the start is compared, so the test requires a syntax error but leaves open the byte
        // and the reason given.
        EXPECT_TRUE(decoded.error().Message.starts_with("invalid JSON at byte ")) << decoded.error().Message;
    }
    // All three calls share this target, so a value stored by any of them would still be seen
    // here.
    EXPECT_EQ(version, "before");
}

TEST(decodeMembers, keepsTheWellTypedMembersBesideAnError) {
    std::string version;
    const std::array members{jsonMember{"version", &version}};
    // All three names fold to `version`, so they are duplicates of one member: a number, a string
    // and a boolean. The string is stored although a bad value stands before and after it, and the
    // error kept is the first one, about the number and not the boolean.
    const auto decoded = decodeMembers(R"({"version":1,"Version":"2.1","VERSION":true})", members);
    ASSERT_FALSE(decoded);
    // The message uses the name from the member list, which is also how the first duplicate is
    // spelled.
    EXPECT_EQ(decoded.error().Message, R"(member "version" is a number, not a string)");
    EXPECT_EQ(version, "2.1");
}

TEST(decodeMembers, prefersAnExactNameOverAFoldedOne) {
    std::string lower;
    std::string upper;
    // The order matters: `name` comes first, so taking the first match that ignores case would
    // send `NAME` to `lower`. An exact match has to be looked for across the whole list before any
    // folded one. `Name` matches neither entry exactly and goes to the first that folds to it,
    // which is `lower`.
    const std::array members{jsonMember{"name", &lower}, jsonMember{"NAME", &upper}};
    ASSERT_TRUE(decodeMembers(R"({"NAME":"exact","Name":"folded"})", members));
    EXPECT_EQ(upper, "exact");
    EXPECT_EQ(lower, "folded");
}

TEST(decodeMembers, survivesDeepNesting) {
    // Deep enough that a parser using a stack frame or more per level could exhaust the thread's
    // stack, so nesting has to be tracked some other way.
    constexpr std::size_t k_depth = 200000;
    std::string version;
    const std::array members{jsonMember{"version", &version}};
    // The member after the brackets can be read only if the parser finds its way out of all 200000
    // levels.
    const std::string balanced =
        R"({"deep":)" + std::string(k_depth, '[') + std::string(k_depth, ']') + R"(,"version":"2.1"})";
    ASSERT_TRUE(decodeMembers(balanced, members));
    EXPECT_EQ(version, "2.1");
    // Broken as early as the second brace, since an object needs a member name there. The call
    // must return an error for it, however much nesting follows.
    EXPECT_FALSE(decodeMembers(R"({"deep":)" + std::string(k_depth, '{'), members));
}

}  // namespace
}  // namespace kelvora
