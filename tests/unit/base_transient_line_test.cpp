#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/transient_line.h"

namespace kelvora {
namespace {

// One part of a line, as the commands make it, without its own text to copy.
struct partRow {
    std::string_view Joint;
    std::string_view Text;
    partCut Cut = partCut::never;
};

// The line of `rows`, one part after another (built in a loop, as gcc 12 takes the exception paths of an
// aggregate of strings for reads of uninitialized memory).
std::vector<linePart> partsOf(std::initializer_list<partRow> rows) {
    std::vector<linePart> parts;
    for (const partRow& row : rows) {
        parts.push_back(linePart{row.Joint, std::string(row.Text), row.Cut});
    }
    return parts;
}

// `front`, never cut, and " in " and `place`, whose start gives way first, fitted to `columns`.
std::string fitPlace(std::string_view front, std::string_view place, std::size_t columns) {
    return fitLine(partsOf({{"", front}, {" in ", place, partCut::keepEnd}}), columns);
}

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
        // A front that does not fit whole is not shown at all: a cut number would mislead.
        {"10 files", "/srv/media", 8, "10 files"},
        {"10 files", "/srv/media", 7, ""},
        {"10 files", "/srv/media", 5, ""},
        {"10 files", "/a", 14, "10 files in /a"},
        {"10 files", "", 20, "10 files"},
        {"10 files", "", 3, ""},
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
        {"e\xcc\x81xyz", "", 4, "e\xcc\x81xyz"},
        {"e\xcc\x81xyz", "", 3, ""},
    };
    for (const row& r : rows) {
        EXPECT_EQ(fitPlace(r.Front, r.Place, r.Columns), r.Line) << r.Front << " | " << r.Place << " | " << r.Columns;
        EXPECT_LE(textColumns(fitPlace(r.Front, r.Place, r.Columns)), r.Columns);
    }
}

TEST(fitLine, givesWayFromTheLastPartAndNeverCutsAWholePart) {
    // The count and the size are whole parts; the folder gives way from its start, then the size goes.
    const std::vector counts =
        partsOf({{"", "147247 files"}, {", ", "1.3 TB"}, {" in ", "/srv/media", partCut::keepEnd}});
    // The seconds are a whole part; the words give way from their end.
    const std::vector waiting =
        partsOf({{"", "3 s of 8 s"}, {": ", "API key saved. Contacting the service...", partCut::keepStart}});
    struct row {
        std::span<const linePart> Parts;
        std::size_t Columns;
        std::string_view Line;
    };
    const row rows[] = {
        {counts, 80, "147247 files, 1.3 TB in /srv/media"},
        {counts, 34, "147247 files, 1.3 TB in /srv/media"},
        {counts, 33, "147247 files, 1.3 TB in .../media"},
        {counts, 28, "147247 files, 1.3 TB in ...a"},
        {counts, 27, "147247 files, 1.3 TB"},
        {counts, 20, "147247 files, 1.3 TB"},
        {counts, 19, "147247 files"},
        {counts, 12, "147247 files"},
        {counts, 11, ""},
        {waiting, 80, "3 s of 8 s: API key saved. Contacting the service..."},
        {waiting, 52, "3 s of 8 s: API key saved. Contacting the service..."},
        {waiting, 51, "3 s of 8 s: API key saved. Contacting the..."},
        // A word cut short goes when a whole one stands before it, and neither blanks nor marks stay before the dots.
        {waiting, 29, "3 s of 8 s: API key saved..."},
        {waiting, 30, "3 s of 8 s: API key saved..."},
        {waiting, 19, "3 s of 8 s: API..."},
        {waiting, 16, "3 s of 8 s: A..."},
        {waiting, 15, "3 s of 8 s"},
        {waiting, 10, "3 s of 8 s"},
        {waiting, 9, ""},
    };
    for (const row& r : rows) {
        EXPECT_EQ(fitLine(r.Parts, r.Columns), r.Line) << r.Columns;
        EXPECT_LE(textColumns(fitLine(r.Parts, r.Columns)), r.Columns);
    }
    // A part without text is left out with its joint, wherever it stands.
    const std::vector gaps = partsOf({{"", ""}, {", ", "1 file"}, {", ", ""}, {" in ", "/a"}});
    EXPECT_EQ(fitLine(gaps, 80), "1 file in /a");
    EXPECT_EQ(fitLine(gaps, 6), "1 file");
    EXPECT_EQ(fitLine(std::span<const linePart>(), 80), "");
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
