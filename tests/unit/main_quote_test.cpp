/*
 * Checks how quoted wraps text in double quotes and escapes what a reader could not see or tell
 * apart, while printable UTF-8 passes unchanged.
 */
#include <gtest/gtest.h>

#include "main/quote.h"

namespace kelvora {
namespace {

TEST(quoted, escapesWhatIsNotPrintable) {
    struct row {
        std::string_view Text;
        std::string_view Expected;
    };
    const row rows[] = {
        {"", R"("")"},
        {"Pair", R"("Pair")"},
        {"a b", R"("a b")"},
        {"say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {std::string_view("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
        {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80\""},
        {"\xe9t\xff", R"("\xe9t\xff")"},
        {"\xe2\x82", R"("\xe2\x82")"},
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
        {"\xc0\xaf", R"("\xc0\xaf")"},
        {"\xc2\x85", R"("\u0085")"},
        {"\xc2\xa0", R"("\u00a0")"},
        {"\xe2\x80\x8b\xef\xbb\xbf", R"("\u200b\ufeff")"},
        {"\xe2\x80\xa8", R"("\u2028")"},
        {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
        {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
        {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
    };
    for (const row& r : rows) {
        EXPECT_EQ(quoted(r.Text), r.Expected) << "for " << r.Expected;
    }
}

}  // namespace
}  // namespace kelvora
