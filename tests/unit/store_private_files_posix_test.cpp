/*
 * Runs the clean-up of leftover temporary copies against a real folder and compares the names
 * found there afterwards. The fixture builds the same folder for each test and holds a lock on one
 * copy, so the tests differ only in the user or the path they pass. Success is expected even when
 * there is nothing to remove.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scratch_folder.h"
#include "store/private_files.h"
#include "store/private_files_posix.h"

namespace kelvora {
namespace {

namespace fs = std::filesystem;

// A configuration folder holding, besides the pairing file, everything its clean-up may meet under a temporary's name.
class staleCopies : public ::testing::Test {
protected:
    void SetUp() override {
        // Only `config.json.AbC123` is due to go: six letters or digits after the pairing file's
        // name. `toolong` has seven characters, `ab-123` has six but one is a hyphen, and
        // `other.json.AbC123` belongs to another file.
        for (const char* name : {"config.json", "config.json.AbC123", "config.json.Held01", "config.json.toolong",
                                 "config.json.ab-123", "other.json.AbC123", "target"}) {
            std::ofstream(m_folder / name) << "key\n";
        }
        fs::create_symlink(m_folder / "target", m_folder / "config.json.Link01");
        fs::create_directory(m_folder / "config.json.Dir001");
        // A writer at work holds its copy locked.
        m_held = ::open((m_folder / "config.json.Held01").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(m_held, 0);
        // An flock lock belongs to the open file description, so it also holds against a second
        // open of the file within this same process.
        ASSERT_EQ(::flock(m_held, LOCK_EX), 0);
    }
    // Closing the descriptor releases the lock. This runs before `m_folder` is destroyed and
    // removes the folder.
    void TearDown() override { ::close(m_held); }

    std::string pairingPath() const { return (m_folder / "config.json").string(); }

    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(m_folder.path())) {
            found.push_back(entry.path().filename().string());
        }
        // A directory iterator gives entries in no set order, so they are sorted to compare with a
        // fixed list.
        std::ranges::sort(found);
        return found;
    }

    scratchFolder m_folder{"kelvora-stale"};
    int m_held = -1;
};

TEST_F(staleCopies, onlyTheOwnersUnlockedRegularCopiesAreRemoved) {
    ASSERT_TRUE(removeStaleTemporariesOf(pairingPath(), ::geteuid()));
    EXPECT_EQ(names(),
              (std::vector<std::string>{"config.json", "config.json.Dir001", "config.json.Held01", "config.json.Link01",
                                        "config.json.ab-123", "config.json.toolong", "other.json.AbC123", "target"}));
}

TEST_F(staleCopies, theCopiesOfAnotherUserAreLeftAlone) {
    const std::vector<std::string> before = names();
    // The files belong to the effective user running the test, so the next user number matches
    // none of them.
    ASSERT_TRUE(removeStaleTemporariesOf(pairingPath(), ::geteuid() + 1));
    EXPECT_EQ(names(), before);
}

TEST_F(staleCopies, aFolderThatIsMissingHoldsNothingToRemove) {
    EXPECT_TRUE(removeStaleTemporaries((m_folder / "missing" / "config.json").string()));
    // `target` is a regular file, so this path fails as not a directory rather than as missing;
    // both count as nothing to remove.
    EXPECT_TRUE(removeStaleTemporaries((m_folder / "target" / "config.json").string()));
}

}  // namespace
}  // namespace kelvora
