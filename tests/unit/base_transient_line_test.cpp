#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

#include "base/transient_line.h"

namespace kelvora {
namespace {

TEST(fitLine, keepsTheFrontAndLeavesOutTheStartOfThePlace) {
    struct row {
        std::string_view Front;
        std::string_view Place;
        std::size_t Columns;
        std::string_view Line;
    };
    // "10 files" and " in " take 12 columns.
    const row rows[] = {
        {"10 files", "/srv/media", 22, "10 files in /srv/media"},
        {"10 files", "/srv/media", 80, "10 files in /srv/media"},
        {"10 files", "/srv/media", 21, "10 files in .../media"},
        {"10 files", "/srv/media", 16, "10 files in ...a"},
        {"10 files", "/srv/media", 15, "10 files"},
        {"10 files", "/srv/media", 5, "10 fi"},
        {"10 files", "/a", 14, "10 files in /a"},
        {"10 files", "", 20, "10 files"},
        {"10 files", "", 3, "10 "},
        {"10 files", "/srv/media", 0, ""},
        // Wide characters take two columns each and are never cut in half.
        {"1 file", "/\xe5\x86\x99\xe7\x9c\x9f", 15, "1 file in /\xe5\x86\x99\xe7\x9c\x9f"},
        {"1 file", "/\xe5\x86\x99\xe7\x9c\x9f", 14, "1 file"},
        {"1 file", "/x\xe5\x86\x99\xe7\x9c\x9f", 15, "1 file in ...\xe7\x9c\x9f"},
        {"\xe5\x86\x99", "", 1, ""},
        // A combining mark stays with its letter, and no shown end starts with one.
        {"1",
         "/xyae\xcc\x81"
         "b",
         11,
         "1 in /xyae\xcc\x81"
         "b"},
        {"1",
         "/xyae\xcc\x81"
         "b",
         10,
         "1 in ...e\xcc\x81"
         "b"},
        {"1",
         "/xyae\xcc\x81"
         "b",
         9, "1 in ...b"},
        {"e\xcc\x81xyz", "", 1, "e\xcc\x81"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(fitLine(r.Front, r.Place, r.Columns), r.Line) << r.Front << " | " << r.Place << " | " << r.Columns;
        EXPECT_LE(textColumns(fitLine(r.Front, r.Place, r.Columns)), r.Columns);
    }
}

TEST(textColumns, countsWideCharactersTwiceAndMarksNot) {
    EXPECT_EQ(textColumns(""), 0U);
    EXPECT_EQ(textColumns("abc"), 3U);
    EXPECT_EQ(textColumns("\xe5\x86\x99\xe7\x9c\x9f"), 4U);
    EXPECT_EQ(textColumns("e\xcc\x81"), 1U);
    EXPECT_EQ(textColumns("\xc3\xa9t\xc3\xa9"), 3U);
}

}  // namespace
}  // namespace kelvora
