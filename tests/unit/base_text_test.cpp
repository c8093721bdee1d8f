#include <gtest/gtest.h>

#include "base/text.h"

namespace kelvora {
namespace {

TEST(trimSpace, removesUnicodeWhiteSpaceAtBothEnds) {
    struct row {
        std::string_view text;
        std::string_view expected;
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
        EXPECT_EQ(trimSpace(r.text), r.expected);
    }
}

TEST(withoutControls, showsControlsAndStrayBytesAsQuestionMarks) {
    struct row {
        std::string_view text;
        std::string_view expected;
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
        EXPECT_EQ(withoutControls(r.text), r.expected) << r.text;
    }
}

}  // namespace
}  // namespace kelvora
