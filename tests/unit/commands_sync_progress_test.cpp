/*
 * Checks the scan's progress line, built by progressParts from the running tally and the folder
 * and fitted to the terminal by fitLine.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

#include "commands/sync_progress.h"

namespace kelvora {
namespace {

TEST(progressParts, putsTheFileCountAndTheSizeFirst) {
    scanTally tally;
    EXPECT_EQ(fitLine(progressParts(tally, "/srv"), 80), "0 files, 0 B in /srv");
    tally.Files = 1;
    tally.TotalBytes = 10;
    EXPECT_EQ(fitLine(progressParts(tally, "/srv"), 80), "1 file, 10 B in /srv");
    tally.Files = 2000;
    // Just under 1.9 times 1024 * 1024, so the size is rounded, not truncated, to one decimal.
    tally.TotalBytes = 1992294;
    EXPECT_EQ(fitLine(progressParts(tally, "/srv"), 80), "2000 files, 1.9 MB in /srv");
}

TEST(progressParts, aNarrowTerminalShortensTheFolderThenLeavesOutItAndTheSize) {
    scanTally tally;
    tally.Files = 147247;
    tally.TotalBytes = 1429365116108;
    // The columns that terminals 20, 30 and 45 wide give the line: their last column stays free.
    const struct {
        std::size_t Columns;
        std::string_view Line;
    } rows[] = {
        {44, "147247 files, 1.3 TB in /home/ada/Media"},
        {29, "147247 files, 1.3 TB in ...ia"},
        {19, "147247 files"},
        {11, ""},
    };
    // The folder keeps its end, "...ia" filling column 29 exactly. Count and size need 20 columns,
    // so 19 drops the size; the count needs 12, so 11 gives an empty line, not a cut number.
    for (const auto& r : rows) {
        EXPECT_EQ(fitLine(progressParts(tally, "/home/ada/Media"), r.Columns), r.Line) << r.Columns;
    }
}

}  // namespace
}  // namespace kelvora
