#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "commands/folder_walk.h"
#include "commands/work_stealing.h"

namespace kelvora {
namespace {

// A tree deeper than the usual descriptor limit and longer than any path the system accepts whole.
TEST(walkFolder, reachesFilesBelowAnyPathLengthAndTheDefaultDescriptorLimit) {
    char scratch[] = "/tmp/kelvora-walk-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    const std::string name(40, 'd');
    constexpr int k_depth = 1500;
    int parent = open(scratch, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(parent, 0);
    for (int level = 0; level < k_depth; ++level) {
        ASSERT_EQ(mkdirat(parent, name.c_str(), 0700), 0);
        const int child = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(child, 0);
        close(parent);
        parent = child;
    }
    const int file = openat(parent, "bottom", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(ftruncate(file, 4096), 0);
    close(file);
    close(parent);

    scanTally tally;
    scanProgress progress;
    const result<void> walked = walkFolder(scratch, tally, progress);
    ASSERT_TRUE(walked) << walked.error().Message;
    EXPECT_EQ(tally.Files, 1);
    EXPECT_EQ(tally.TotalBytes, 4096);
    ASSERT_EQ(tally.Largest.size(), 1U);
    EXPECT_EQ(tally.Largest.front().Path.size(), k_depth * (name.size() + 1) + 6);
    EXPECT_TRUE(tally.Largest.front().Path.ends_with("/bottom"));
    EXPECT_EQ(std::system(("rm -rf " + std::string(scratch)).c_str()), 0);
}

// A random tree on disk and the files a scan must count in it, as a full sort lists them.
struct randomTree {
    std::vector<fileEntry> Files;
};

std::string randomName(std::mt19937_64& random) {
    static const char* const pieces[] = {"a", "A", "b", "B", "z", "Z", "\xc3\xa9", "\xff", ".", " ", "-", "0"};
    std::string name;
    for (std::size_t length = 1 + random() % 3; length > 0; --length) {
        name += pieces[random() % std::size(pieces)];
    }
    return name == "." || name == ".." ? name + "x" : name;
}

void makeSparseFile(const std::string& path, std::int64_t size) {
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0) << path;
    ASSERT_EQ(ftruncate(file, size), 0);
    close(file);
}

void fillDirectory(std::mt19937_64& random, const std::string& root, const std::string& relative, int depth,
                   std::size_t manyFiles, randomTree& tree) {
    const std::string folder = relative.empty() ? root : root + "/" + relative;
    std::set<std::string> used;
    const std::size_t files = manyFiles > 0 ? manyFiles : random() % 12;
    const std::size_t folders = depth >= 4 ? 0 : random() % 4;
    for (std::size_t index = 0; index < files + folders + 2; ++index) {
        std::string name = randomName(random);
        if (manyFiles > 0) {
            name += std::to_string(index);
        }
        if (!used.insert(name).second) {
            continue;
        }
        const std::string path = folder + "/" + name;
        const std::string shown = relative.empty() ? name : relative + "/" + name;
        if (index < files) {
            // Few distinct sizes, so that ties are common.
            const std::int64_t size = static_cast<std::int64_t>(random() % 5) * 4096 + (random() % 3 == 0 ? 1 : 0);
            makeSparseFile(path, size);
            tree.Files.push_back(fileEntry{shown, size});
        } else if (index < files + folders) {
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
            fillDirectory(random, root, shown, depth + 1, 0, tree);
        } else if (index == files + folders) {
            ASSERT_EQ(symlink(random() % 2 == 0 ? "." : "missing", path.c_str()), 0);
        } else {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        }
    }
}

std::vector<fileEntry> firstTenOfFullSort(std::vector<fileEntry> files) {
    std::sort(files.begin(), files.end(), listedBefore);
    files.resize(std::min(files.size(), k_largestShown));
    return files;
}

// Whatever the number of threads and however the work falls to them, the report is the one a
// serial walk and a full sort give, ties and bytes that are not UTF-8 included; repeated so a
// race has the chance to show.
TEST(walkFolder, reportsWhatAFullSortGivesOnOneThreadOrMany) {
    char scratch[] = "/tmp/kelvora-walk-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    std::mt19937_64 random(15);
    for (int trial = 0; trial < 16; ++trial) {
        const std::string root = std::string(scratch) + "/" + std::to_string(trial);
        ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
        randomTree tree;
        // Some trees hold a directory longer than one listing read, which the threads share.
        fillDirectory(random, root, "", 0, trial % 4 == 3 ? 6000 : 0, tree);
        std::int64_t total = 0;
        for (const fileEntry& file : tree.Files) {
            total += file.Size;
        }
        const std::vector<fileEntry> expected = firstTenOfFullSort(tree.Files);
        for (const std::size_t threads : {1U, 2U, 3U, 8U}) {
            for (int repeat = 0; repeat < (threads == 1 ? 1 : 6); ++repeat) {
                scanTally tally;
                scanProgress progress;
                const result<void> walked = walkFolder(root, tally, progress, threads);
                ASSERT_TRUE(walked) << walked.error().Message;
                EXPECT_EQ(tally.Files, static_cast<std::int64_t>(tree.Files.size())) << trial << " " << threads;
                EXPECT_EQ(tally.TotalBytes, total) << trial << " " << threads;
                EXPECT_EQ(tally.Largest, expected) << trial << " " << threads;
            }
        }
    }
    EXPECT_EQ(std::system(("rm -rf " + std::string(scratch)).c_str()), 0);
}

// Descriptors are bounded by the threads, not by the depth: a chain far deeper than the limit.
TEST(walkFolder, walksAChainDeeperThanTheDescriptorLimit) {
    char scratch[] = "/tmp/kelvora-walk-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    constexpr int k_depth = 3000;
    int parent = open(scratch, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(parent, 0);
    for (int level = 0; level < k_depth; ++level) {
        ASSERT_EQ(mkdirat(parent, "d", 0700), 0);
        const int file = openat(parent, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(file, 0);
        ASSERT_EQ(ftruncate(file, level), 0);
        close(file);
        const int child = openat(parent, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(child, 0);
        close(parent);
        parent = child;
    }
    close(parent);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    for (const std::size_t threads : {1U, 15U}) {
        scanTally tally;
        scanProgress progress;
        const result<void> walked = walkFolder(scratch, tally, progress, threads);
        ASSERT_TRUE(walked) << walked.error().Message;
        EXPECT_EQ(tally.Files, k_depth);
        ASSERT_EQ(tally.Largest.size(), k_largestShown);
        EXPECT_EQ(tally.Largest.front().Size, k_depth - 1);
        EXPECT_EQ(tally.Largest.front().Path.size(), (k_depth - 1) * 2 + 1);
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(std::system(("rm -rf " + std::string(scratch)).c_str()), 0);
}

// Every item runs exactly once, however many threads take items from each other.
TEST(workStealing, runsEveryItemOnceAndEndsWhenNoneIsLeft) {
    constexpr int k_levels = 14;
    for (const std::size_t threads : {1U, 4U, 16U}) {
        workStealing<int> queues(threads);
        std::vector<std::atomic<int>> runs(1U << k_levels);
        queues.push(0, 1);
        queues.run(
            [&](std::size_t self, int item) {
                runs[static_cast<std::size_t>(item)].fetch_add(1);
                if (item < (1 << (k_levels - 1))) {
                    queues.push(self, 2 * item);
                    queues.push(self, 2 * item + 1);
                }
            },
            {});
        for (std::size_t item = 1; item < runs.size(); ++item) {
            ASSERT_EQ(runs[item].load(), 1) << item << " on " << threads;
        }
    }
}

}  // namespace
}  // namespace kelvora
