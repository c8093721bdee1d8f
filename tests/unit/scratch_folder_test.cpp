#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "open_descriptors.h"
#include "scratch_folder.h"

namespace kelvora {
namespace {

namespace fs = std::filesystem;

// What a test may leave: a chain whose paths are longer than the system takes whole, folders that their owner may
// not list, enter or change, a FIFO, links to what lies outside. Removed under a limit of two free descriptors, it
// goes, and nothing the links lead to goes with it.
TEST(scratchFolder, removesATreePastThePathLimitWhateverItsPermissions) {
    const scratchFolder outside("kelvora-outside");
    std::ofstream(outside / "kept") << "kept\n";
    std::optional<scratchFolder> scratch(std::in_place);
    const fs::path removed = scratch->path();
    const std::string name(40, 'd');
    int parent = ::open(removed.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(parent, 0);
    constexpr int k_depth = 200;
    ASSERT_GT(k_depth * (name.size() + 1), static_cast<std::size_t>(PATH_MAX));
    for (int level = 0; level < k_depth; ++level) {
        ASSERT_EQ(::mkdirat(parent, name.c_str(), 0700), 0);
        ASSERT_EQ(::mkdirat(parent, "locked", 0700), 0);
        const int file = ::openat(parent, "locked/f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(file, 0);
        ::close(file);
        ASSERT_EQ(::fchmodat(parent, "locked", level % 2 == 0 ? 0 : 0500, 0), 0);
        ASSERT_EQ(::mkfifoat(parent, "fifo", 0600), 0);
        ASSERT_EQ(::symlinkat(outside.path().c_str(), parent, "link"), 0);
        const int child = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(child, 0);
        ::close(parent);
        parent = child;
    }
    ::close(parent);
    ASSERT_EQ(::chmod(removed.c_str(), 0500), 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = limitLeaving(2);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    scratch.reset();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(removed)));
    EXPECT_TRUE(fs::is_regular_file(outside / "kept"));
}

}  // namespace
}  // namespace kelvora
