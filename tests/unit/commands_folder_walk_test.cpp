#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "commands/folder_walk.h"

namespace kelvora {
namespace {

TEST(cleanAbsolutePath, joinsAndCleansWithoutResolvingLinks) {
    struct row {
        std::string_view folder;
        std::string_view working;
        std::string_view expected;
    };
    const row rows[] = {
        {"/", "/w", "/"},
        {"/a/b/", "/w", "/a/b"},
        {"//a//b//", "/w", "/a/b"},
        {"/a/./b/.", "/w", "/a/b"},
        {"/a/../..", "/w", "/"},
        {"/..", "/w", "/"},
        {"rel", "/w/d", "/w/d/rel"},
        {"rel/", "/w/d", "/w/d/rel"},
        {".", "/w/d", "/w/d"},
        {"../x", "/w/d", "/w/x"},
        {"a/../../../..", "/w/d", "/"},
        {"...", "/w", "/w/..."},
        {"..a/b..", "/", "/..a/b.."},
        {"~", "/w", "/w/~"},
        {"x", "/", "/x"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(cleanAbsolutePath(r.folder, r.working), r.expected) << r.folder << " in " << r.working;
    }
}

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
    ASSERT_TRUE(walked) << walked.error().message;
    EXPECT_EQ(tally.files, 1);
    EXPECT_EQ(tally.totalBytes, 4096);
    ASSERT_EQ(tally.largest.size(), 1U);
    EXPECT_EQ(tally.largest.front().path.size(), k_depth * (name.size() + 1) + 6);
    EXPECT_TRUE(tally.largest.front().path.ends_with("/bottom"));
    EXPECT_EQ(std::system(("rm -rf " + std::string(scratch)).c_str()), 0);
}

}  // namespace
}  // namespace kelvora
