/*
 * Checks the JSON text output byte for byte, from the escaping of single strings up to whole
 * objects. Expected values are literal strings, so a change in spacing, escaping or member order
 * fails a test here. The string function appends to a buffer the caller owns, while the object
 * writer collects members and gives up its text once, at the end.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "store/json_writer.h"

namespace kelvora {
namespace {

TEST(appendJSONString, escapesTexts) {
    struct row {
        std::string Text;
        std::string Written;
    };
    // The NUL row passes its length, 4, since a plain literal would end at the first byte. The
    // split literal keeps `b` from being read as a further hex digit of `\xff`. Each byte of a
    // malformed sequence becomes its own U+FFFD: the three bytes of an encoded surrogate give
    // three.
    const row rows[] = {
        {"plain-Key_123", R"("plain-Key_123")"},
        {"\"\\", R"("\"\\")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\0\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
        {"<a&b>", R"("\u003ca\u0026b\u003e")"},
        {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
        {"\x7f/'", "\"\x7f/'\""},
        {"\xc3\xa9\xe2\x84\xaa\xf0\x9f\x94\x91\xc2\x85", "\"\xc3\xa9\xe2\x84\xaa\xf0\x9f\x94\x91\xc2\x85\""},
        {"a\xff"
         "b",
         "\"a\xef\xbf\xbd"
         "b\""},
        {"\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    for (const row& r : rows) {
        std::string out;
        appendJSONString(out, r.Text);
        EXPECT_EQ(out, r.Written) << r.Text;
    }
}

TEST(appendJSONString, appendsToWhatIsThere) {
    std::string out = "x: ";
    appendJSONString(out, "a");
    EXPECT_EQ(out, "x: \"a\"");
}

TEST(jsonObjectWriter, writesAMemberALineInOrder) {
    jsonObjectWriter one;
    one.add("name", "value");
    EXPECT_EQ(std::move(one).finish(), "{\n  \"name\": \"value\"\n}\n");

    jsonObjectWriter several;
    several.add("b", "");
    several.add("a<", INT64_MIN);
    several.add("zero", std::int64_t{0});
    several.add("most", INT64_MAX);
    EXPECT_EQ(std::move(several).finish(),
              "{\n"
              "  \"b\": \"\",\n"
              "  \"a\\u003c\": -9223372036854775808,\n"
              "  \"zero\": 0,\n"
              "  \"most\": 9223372036854775807\n"
              "}\n");

    // An object without members still takes two lines, with no blank one between the braces.
    EXPECT_EQ(jsonObjectWriter().finish(), "{\n}\n");
}

}  // namespace
}  // namespace kelvora
