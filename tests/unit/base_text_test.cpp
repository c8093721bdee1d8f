#include <gtest/gtest.h>

#include "base/text.h"

namespace kelvora {
namespace {

TEST(trimSpace, removesUnicodeWhiteSpaceAtBothEnds) {
    struct row {
        std::string_view Text;
        std::string_view Expected;
    };
    const row rows[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"  key \r\n", "key"},
        {"a b", "a b"},
        {"\xc2\x85\xc2\xa0key\xe1\x9a\x80", "key"},
        {"\xe2\x80\x80\xe2\x80\x8akey\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80", "key"},
        {"\xef\xbb\xbfkey\xe2\x80\x8b", "\xef\xbb\xbfkey\xe2\x80\x8b"},
        {" \xff ", "\xff"},
        {"\xc2 ", "\xc2"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(trimSpace(r.Text), r.Expected);
    }
}

TEST(withoutControls, showsControlsAndStrayBytesAsQuestionMarks) {
    struct row {
        std::string_view Text;
        std::string_view Expected;
    };
    const row rows[] = {
        {"", ""},
        {"plain name.txt", "plain name.txt"},
        {"\x1b[2J\x1b]0;title\x07", "?[2J?]0;title?"},
        {"line\nforged\r\tx", "line?forged??x"},
        {"nul\x01\x1f\x7f", "nul???"},
        // C1 controls as UTF-8 and as lone bytes, which are not UTF-8.
        {"\xc2\x80\xc2\x9b"
         "31m\xc2\x9f",
         "??31m?"},
        {"\x9b"
         "31m\x90",
         "?31m?"},
        {"\xff\xfe \xc3( \xed\xa0\x80 \xf4\x90\x80\x80", "?? ?( ??? ????"},
        {"caf\xc3\xa9 \xc2\xa0 \xe2\x80\xae \xf0\x9f\x98\x80", "caf\xc3\xa9 \xc2\xa0 \xe2\x80\xae \xf0\x9f\x98\x80"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(withoutControls(r.Text), r.Expected) << r.Text;
    }
}

TEST(stepUTF8, takesOneValidSequenceOrOneByte) {
    struct row {
        std::string_view Text;
        std::int32_t Codepoint;
        std::size_t Length;
    };
    const row rows[] = {
        {"a", 'a', 1},
        {std::string_view("\0", 1), 0, 1},
        {"\xc3\xa9x", 0xe9, 2},
        {"\xe2\x80\xa8", 0x2028, 3},
        {"\xf0\x9f\x94\x91", 0x1f511, 4},
        {"\xf4\x8f\xbf\xbf", 0x10ffff, 4},
        {"\xff", -1, 1},
        {"\x80", -1, 1},
        {"\xc0\xaf", -1, 1},
        {"\xe2\x82", -1, 1},
        {"\xed\xa0\x80", -1, 1},
        {"\xf4\x90\x80\x80", -1, 1},
    };
    for (const row& r : rows) {
        const utf8Step step = stepUTF8(r.Text, 0);
        EXPECT_EQ(step.Codepoint, r.Codepoint) << r.Text;
        EXPECT_EQ(step.Length, r.Length) << r.Text;
        EXPECT_EQ(step.valid(), r.Codepoint >= 0) << r.Text;
    }
    EXPECT_EQ(stepUTF8("a\xc3\xa9", 1).Codepoint, 0xe9);
    EXPECT_EQ(stepUTF8(std::string_view("\xc3\xa9", 1), 0).Codepoint, -1);
}

TEST(lowerASCII, lowersOnlyASCIICapitals) {
    EXPECT_EQ(lowerASCII("HTTPS://Example.COM:443/"), "https://example.com:443/");
    EXPECT_EQ(lowerASCII("@[`{\xc3\x89\xff"), "@[`{\xc3\x89\xff");
    EXPECT_EQ(lowerASCII('Z'), 'z');
    EXPECT_EQ(lowerASCII('\xc9'), '\xc9');
}

TEST(trimBlanks, dropsTheGivenBytesAtBothEnds) {
    struct row {
        std::string_view Text;
        std::string_view Blanks;
        std::string_view Expected;
    };
    const row rows[] = {
        {"", " \t", ""},
        {" \t ", " \t", ""},
        {"\t a b \t", " \t", "a b"},
        {"a\r\n", " \t", "a\r\n"},
        {" HTTP/1.1 200 OK\r\n", " \t\r\n", "HTTP/1.1 200 OK"},
        {"\r\n", " \t\r\n", ""},
        {"\xc2\xa0x\xc2\xa0", " \t", "\xc2\xa0x\xc2\xa0"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(trimBlanks(r.Text, r.Blanks), r.Expected) << r.Text;
    }
    EXPECT_EQ(trimBlanks(" a\t"), "a");
}

TEST(appendHex, writesZeroPaddedLowerCaseDigits) {
    std::string out = "\\u";
    appendHex(out, 0x26, 4);
    EXPECT_EQ(out, "\\u0026");
    out.clear();
    appendHex(out, 0x10ffff, 8);
    EXPECT_EQ(out, "0010ffff");
    out.clear();
    appendHex(out, 0xABC, 2);
    EXPECT_EQ(out, "bc");
}

TEST(splitHostPort, splitsAtThePortColon) {
    struct row {
        std::string_view Authority;
        std::string_view Host;
        std::string_view Port;
    };
    const row rows[] = {
        {"", "", ""},
        {"example.com", "example.com", ""},
        {"example.com:8080", "example.com", "8080"},
        {"example.com:", "example.com", ""},
        {"a:b:c", "a", "b:c"},
        {"[::1]", "::1", ""},
        {"[::1]:443", "::1", "443"},
        {"[]:1", "", "1"},
    };
    for (const row& r : rows) {
        const auto split = splitHostPort(r.Authority);
        ASSERT_TRUE(split.has_value()) << r.Authority;
        EXPECT_EQ(split->Host, r.Host) << r.Authority;
        EXPECT_EQ(split->Port, r.Port) << r.Authority;
    }
    EXPECT_EQ(splitHostPort("[::1").error().Message, "unclosed IPv6 literal");
    EXPECT_EQ(splitHostPort("[::1]8080").error().Message, "bad host");
}

}  // namespace
}  // namespace kelvora
