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

}  // namespace
}  // namespace kelvora
