#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "api/trust_files_posix.h"
#include "scratch_folder.h"

namespace kelvora {
namespace {

class trustFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(m_folder / "bundle.pem") << "not read here\n";
        ASSERT_EQ(::mkfifo((m_folder / "fifo").c_str(), 0600), 0);
    }

    std::string path(const std::string& name) const { return (m_folder / name).string(); }

    scratchFolder m_folder{"kelvora-trust"};
};

TEST_F(trustFiles, aFileThatIsNotRegularIsRefused) {
    EXPECT_TRUE(checkTrustFiles(nullptr, nullptr));
    EXPECT_TRUE(checkTrustFiles(path("bundle.pem").c_str(), nullptr));
    // A missing file is left to the HTTPS client, which reports it.
    EXPECT_TRUE(checkTrustFiles(path("missing.pem").c_str(), nullptr));
    for (const std::string& refused : {path("fifo"), m_folder.path().string(), std::string("/dev/zero")}) {
        const auto checked = checkTrustFiles(refused.c_str(), nullptr);
        ASSERT_FALSE(checked) << refused;
        EXPECT_EQ(checked.error().Message, "trust file " + refused + " is not a regular file");
    }
}

TEST_F(trustFiles, onlyTheHashedNamesOfAFolderAreExamined) {
    const std::filesystem::path certs = m_folder / "certs";
    std::filesystem::create_directory(certs);
    std::filesystem::create_symlink(m_folder / "bundle.pem", certs / "0123abcd.0");
    std::filesystem::create_symlink(m_folder / "gone.pem", certs / "0123abcd.1");
    std::filesystem::create_symlink(m_folder / "fifo", certs / "README");
    std::filesystem::create_symlink(m_folder / "fifo", certs / "0123ABCD.0");
    std::filesystem::create_symlink(m_folder / "fifo", certs / "0123abcd.");
    const std::string list = "/nonexistent::" + certs.string();
    EXPECT_TRUE(checkTrustFiles(nullptr, list.c_str()));

    for (const std::string name : {"89abcdef.0", "89abcdef.r12"}) {
        std::filesystem::create_symlink(m_folder / "fifo", certs / name);
        const auto checked = checkTrustFiles(nullptr, list.c_str());
        ASSERT_FALSE(checked) << name;
        EXPECT_EQ(checked.error().Message, "trust file " + (certs / name).string() + " is not a regular file");
        std::filesystem::remove(certs / name);
    }
}

TEST_F(trustFiles, aFolderListHoldsHashedNamesWhenAnyOfItsFoldersDoes) {
    const std::filesystem::path plain = m_folder / "plain";
    const std::filesystem::path hashed = m_folder / "hashed";
    std::filesystem::create_directory(plain);
    std::filesystem::create_directory(hashed);
    std::ofstream(plain / "README") << "no certificate\n";
    std::ofstream(plain / "0123ABCD.0") << "not a hashed name: capitals\n";
    // (the list, whether it holds a hashed name)
    const std::pair<std::string, bool> cases[] = {
        {"", false},
        {"/nonexistent", false},
        {plain.string(), false},
        {":" + plain.string() + ":", false},
        {hashed.string(), false},
    };
    for (const auto& [list, holds] : cases) {
        EXPECT_EQ(holdsHashedNames(list.c_str()), holds) << list;
    }
    std::ofstream(hashed / "89abcdef.0") << "a certificate\n";
    for (const std::string& list : {hashed.string(), "/nonexistent:" + plain.string() + "::" + hashed.string()}) {
        EXPECT_TRUE(holdsHashedNames(list.c_str())) << list;
    }
}

}  // namespace
}  // namespace kelvora
