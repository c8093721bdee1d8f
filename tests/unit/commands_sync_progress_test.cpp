/*
 * Checks the counts text made from a scanTally: "file" for exactly one, "files" for none or many,
 * and sizes in steps of 1024, as 1992294 / 1048576 gives 1.9 MB.
 */
#include <gtest/gtest.h>

#include "commands/sync_progress.h"

namespace kelvora {
namespace {

TEST(progressCounts, putsTheFileCountAndTheSizeFirst) {
    scanTally tally;
    EXPECT_EQ(progressCounts(tally), "0 files, 0 B");
    tally.Files = 1;
    tally.TotalBytes = 10;
    EXPECT_EQ(progressCounts(tally), "1 file, 10 B");
    tally.Files = 2000;
    tally.TotalBytes = 1992294;
    EXPECT_EQ(progressCounts(tally), "2000 files, 1.9 MB");
}

}  // namespace
}  // namespace kelvora
