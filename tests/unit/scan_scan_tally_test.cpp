/*
 * Checks that a scanTally, fed one file at a time, ends with the same totals and largest files as
 * a full sort of the whole list. The tests feed it through tallyOf, except the one on overflow,
 * which calls countFile directly. They also bound how many paths have to be made and fix the order
 * of equal sizes.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "full_sort.h"
#include "scan/scan_tally.h"

namespace kelvora {
namespace {

// Feed files the way the walk does: the path is only made when the size could rank.
scanTally tallyOf(const std::vector<fileEntry>& files, int& pathsMade) {
    scanTally tally;
    for (const fileEntry& file : files) {
        // Counted before the size check, so that files too small to rank still reach the totals.
        countFile(tally, file.Size);
        // Only the size is known here, so a size equal to the last one kept has to pass: the path
        // may still win the tie in offerLargest.
        if (mayJoinLargest(tally, file.Size)) {
            ++pathsMade;
            offerLargest(tally, file);
        }
    }
    return tally;
}

TEST(scanTally, keepsTheSameTenAsAFullSort) {
    const std::string letters[] = {"a", "A", "b", "B", "z", "Z", "\xc3\xa9", "\xff", ".", " ", "/"};
    std::mt19937_64 random(42);
    for (int trial = 0; trial < 2000; ++trial) {
        // From 0 to 39 files, so that empty lists and lists shorter than ten come up too.
        const std::size_t count = random() % 40;
        // At most six distinct sizes, so that ties are common and the path often decides.
        const std::int64_t sizeRange = 1 + static_cast<std::int64_t>(random() % 6);
        std::vector<fileEntry> files;
        for (std::size_t index = 0; index < count; ++index) {
            std::string path;
            for (std::size_t length = 1 + random() % 4; length > 0; --length) {
                path += letters[random() % std::size(letters)];
            }
            files.push_back(
                fileEntry{path, static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(sizeRange)) * 4096});
        }
        int pathsMade = 0;
        const scanTally tally = tallyOf(files, pathsMade);
        EXPECT_EQ(tally.Largest, firstTenOfFullSort(files)) << "trial " << trial;
        EXPECT_EQ(tally.Files, static_cast<std::int64_t>(count));
        std::int64_t total = 0;
        for (const fileEntry& file : files) {
            total += file.Size;
        }
        EXPECT_EQ(tally.TotalBytes, total);
    }
}

TEST(scanTally, makesFewPathsForManyFiles) {
    std::vector<fileEntry> files;
    for (int index = 0; index < 100000; ++index) {
        std::string path = std::to_string(index);
        path.insert(path.begin(), 'f');
        files.push_back(fileEntry{path, index % 1000});
    }
    int pathsMade = 0;
    const scanTally tally = tallyOf(files, pathsMade);
    EXPECT_EQ(tally.Largest, firstTenOfFullSort(files));
    // In the first thousand files the sizes rise, so each one can rank and needs a path. Later
    // only sizes that reach the tenth place do, and once ten files of size 999 are held, just one
    // in each thousand can tie. That makes little more than 1000 paths for 100000 files.
    EXPECT_LT(pathsMade, 2000);
}

TEST(scanTally, ordersEqualSizesByPathBytesUpperCaseFirst) {
    int pathsMade = 0;
    // Bytes compare as unsigned, which puts \xc3 after "b"; as signed chars it would come first.
    // With six files none is dropped, so "small" is listed last.
    const scanTally tally = tallyOf({{"b", 7}, {"\xc3\xa9", 7}, {"B", 7}, {"a", 7}, {"A", 7}, {"small", 1}}, pathsMade);
    const std::vector<fileEntry> expected = {{"A", 7}, {"B", 7}, {"a", 7}, {"b", 7}, {"\xc3\xa9", 7}, {"small", 1}};
    EXPECT_EQ(tally.Largest, expected);
}

TEST(scanTally, totalStopsAtTheLargestCountInsteadOfWrapping) {
    constexpr std::int64_t k_most = std::numeric_limits<std::int64_t>::max();
    scanTally tally;
    // Half the maximum plus one is 2^62, so the second call would reach 2^63, one past what the
    // type holds.
    countFile(tally, k_most / 2 + 1);
    countFile(tally, k_most / 2 + 1);
    EXPECT_EQ(tally.TotalBytes, k_most);
    // Once at the limit the total stays there, while the file count goes on.
    countFile(tally, 5);
    EXPECT_EQ(tally.TotalBytes, k_most);
    EXPECT_EQ(tally.Files, 3);
}

}  // namespace
}  // namespace kelvora
