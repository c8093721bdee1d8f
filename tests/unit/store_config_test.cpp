/*
 * Checks how a config record turns into JSON text and back, and how that text is saved to, located
 * in and loaded from a home folder. The encoding tests work on strings alone, while the fixture
 * tests point HOME at a fresh scratch folder, because configPath and loadConfig take no folder and
 * find it through that variable. HOME and the umask belong to the whole process, so the fixture
 * records both before changing them and restores them after each test. Error texts are compared
 * whole, system wording included, so a failure in a different step shows up as a different
 * message.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "scratch_folder.h"
#include "store/config.h"

namespace kelvora {
namespace {

namespace fs = std::filesystem;

TEST(encodeConfig, writesThePairingLayout) {
    config record{"k&1", "2026-12-02T09:05:07Z", "default", "", 0, 0};
    EXPECT_EQ(encodeConfig(record),
              "{\n"
              "  \"api_key\": \"k\\u00261\",\n"
              "  \"paired_at\": \"2026-12-02T09:05:07Z\",\n"
              "  \"depot\": \"default\"\n"
              "}\n");
    // The first three members are written even when empty; the other three are left out while
    // empty or zero.
    EXPECT_EQ(encodeConfig(config{}), "{\n  \"api_key\": \"\",\n  \"paired_at\": \"\",\n  \"depot\": \"\"\n}\n");
    record.LastSync = "then";
    // The two ends of the 64-bit range must keep every digit; the smallest value has no positive
    // counterpart in 64 bits, so writing it by negating first would overflow.
    record.StorageUsedBytes = INT64_MIN;
    record.StorageLimitBytes = INT64_MAX;
    EXPECT_EQ(encodeConfig(record),
              "{\n"
              "  \"api_key\": \"k\\u00261\",\n"
              "  \"paired_at\": \"2026-12-02T09:05:07Z\",\n"
              "  \"depot\": \"default\",\n"
              "  \"last_sync\": \"then\",\n"
              "  \"storage_used_bytes\": -9223372036854775808,\n"
              "  \"storage_limit_bytes\": 9223372036854775807\n"
              "}\n");
    // Each number is left out on its own: zero drops this member although the limit beside it is
    // still set.
    record.StorageUsedBytes = 0;
    EXPECT_EQ(encodeConfig(record).find("storage_used_bytes"), std::string::npos);
}

TEST(encodeConfig, readsBackUnchanged) {
    // The first key mixes characters JSON must escape (quote, backslash, tab) with ones it may
    // leave alone, such as U+007F, U+2028 and a four-byte character. The second key gives its
    // length because a NUL would otherwise end it. Its numbers, -1 and 1, are the nearest to zero
    // that must still be written.
    const config records[] = {
        {"k&<>\"\\/\x7f\t\xe2\x80\xa8\xf0\x9f\x94\x91", "2026-12-02T09:05:07Z", "default", "", 0, 0},
        {std::string("\0\x1f", 2), "", "d\xc3\xa9pot", "last", -1, 1},
    };
    for (const config& record : records) {
        const auto decoded = decodeConfig(encodeConfig(record));
        ASSERT_TRUE(decoded.has_value()) << decoded.error().Message;
        EXPECT_EQ(*decoded, record);
    }
}

// A file that can't be opened reads as empty text, so comparing it with a non-empty expectation
// still fails.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

void writeFile(const fs::path& path, const std::string& contents, mode_t mode) {
    // The temporary stream is closed at the end of this statement, so the contents are on file
    // before the mode changes. The mode is set separately because the umask narrows a new file's
    // mode and an existing file keeps its old one.
    std::ofstream(path, std::ios::binary) << contents;
    ::chmod(path.c_str(), mode);
}

mode_t modeOf(const fs::path& path) {
    // Zeroed so that a failed stat gives mode 0, which matches none of the modes the tests expect.
    struct stat status {};
    ::stat(path.c_str(), &status);
    // Drops the file type bits, leaving a value that compares directly with one like 0600.
    return status.st_mode & 07777;
}

// A scratch directory that is also HOME for the duration of the test.
class storeFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // An unset HOME leaves the optional empty, which TearDown tells apart from a HOME set to
        // empty text. The value is copied because a later setenv may invalidate the pointer.
        if (const char* home = std::getenv("HOME")) {
            m_savedHome = home;
        }
        // A fixed mask makes the expected modes independent of the caller's. With 022 a file
        // created as 0666 would end up 0644, so a result of 0600 can't come from the mask.
        m_savedMask = ::umask(022);
        useHome(m_scratch.path());
    }
    // Runs even when an assertion in the test has failed, and before m_scratch is destroyed, so
    // HOME is restored before its folder goes.
    void TearDown() override {
        ::umask(m_savedMask);
        if (m_savedHome) {
            ::setenv("HOME", m_savedHome->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }
    void useHome(const fs::path& home) { ::setenv("HOME", home.c_str(), 1); }
    fs::path pairingFile() const { return m_scratch / ".kelvora" / "config.json"; }
    // Counts hidden entries too, but not `.` and `..`, so a temporary file left beside the config
    // is noticed.
    std::size_t entriesIn(const fs::path& directory) const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(directory), fs::directory_iterator()));
    }

    scratchFolder m_scratch{"kelvora-store"};
    std::optional<std::string> m_savedHome;
    mode_t m_savedMask = 0;
};

const config k_record{"key&1", "2026-12-02T09:05:07Z", "default", "", 0, 0};

TEST_F(storeFiles, saveCreatesAnOwnerOnlyFile) {
    fs::create_directory(m_scratch / ".kelvora");
    ASSERT_TRUE(saveConfig(pairingFile(), k_record));
    EXPECT_EQ(readFile(pairingFile()), encodeConfig(k_record));
    EXPECT_EQ(modeOf(pairingFile()), 0600U);
    EXPECT_EQ(entriesIn(m_scratch / ".kelvora"), 1U);
}

TEST_F(storeFiles, saveReplacesAndNarrowsAnExistingFile) {
    fs::create_directory(m_scratch / ".kelvora");
    // Longer than the new record and readable by others, so a leftover tail or a kept mode would
    // both show.
    writeFile(pairingFile(), std::string(4096, 'x'), 0644);
    ASSERT_TRUE(saveConfig(pairingFile(), k_record));
    EXPECT_EQ(readFile(pairingFile()), encodeConfig(k_record));
    EXPECT_EQ(modeOf(pairingFile()), 0600U);
}

TEST_F(storeFiles, saveFailureLeavesNothingBehind) {
    const std::string missing = (m_scratch / "absent" / "config.json").string();
    auto saved = saveConfig(missing, k_record);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().Message,
              "write config: create temporary file for " + missing + ": No such file or directory");

    // With a folder in the file's place, saving gets as far as the rename and fails there. By then
    // the temporary file exists, so the single entry counted below shows that it was removed
    // again.
    fs::create_directories(pairingFile() / "inside");
    saved = saveConfig(pairingFile(), k_record);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().Message, "write config: rename " + pairingFile().string() + ": Is a directory");
    EXPECT_TRUE(fs::is_directory(pairingFile() / "inside"));
    EXPECT_EQ(entriesIn(m_scratch / ".kelvora"), 1U);
    // The message may name the path but must not carry the key.
    EXPECT_EQ(saved.error().Message.find("key&1"), std::string::npos);
}

TEST_F(storeFiles, saveBeyondTheFileSizeLimitKeepsTheOldFile) {
    fs::create_directory(m_scratch / ".kelvora");
    const std::string previous = "{\n  \"api_key\": \"old\"\n}\n";
    writeFile(pairingFile(), previous, 0600);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // The size limit holds for a whole process, so a child takes it on and the test process keeps
    // its own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Sixteen bytes are fewer than the encoded record needs, so the write must fail partway.
        const rlimit tiny{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &tiny);
        const auto saved = saveConfig(pairingFile(), k_record);
        const std::string message = saved ? "saved" : saved.error().Message;
        // The limit applies to files and not to pipes, so the message still gets out. The child
        // then leaves through _exit, which skips the destructors and exit handlers copied from the
        // parent.
        const auto written = ::write(pipeEnds[1], message.data(), message.size());
        ::_exit(written == static_cast<ssize_t>(message.size()) ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    std::string message;
    char buffer[256];
    // Reading ends only when no write end is open any more, which is why the parent closes its own
    // copy first.
    for (ssize_t got = 0; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
        message.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Passing the size limit raises SIGXFSZ, which ends a process by default; a normal exit shows
    // that the save returned an error instead.
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(message, "write config: write " + pairingFile().string() + ": File too large");
    EXPECT_EQ(readFile(pairingFile()), previous);
    EXPECT_EQ(entriesIn(m_scratch / ".kelvora"), 1U);
}

TEST_F(storeFiles, pathNeedsAHomeDirectory) {
    ::unsetenv("HOME");
    EXPECT_EQ(configPath(createDirectory::yes).error().Message, "locate home directory: $HOME is not set");
    EXPECT_EQ(loadConfig().error().Message, "locate home directory: $HOME is not set");
    ::setenv("HOME", "", 1);
    EXPECT_EQ(configPath(createDirectory::no).error().Message, "locate home directory: $HOME is empty");
}

TEST_F(storeFiles, pathCreatesThePrivateDirectoryOnlyWhenAsked) {
    const fs::path home = m_scratch / "a" / "b";
    // The trailing slash must not be doubled in the resulting path.
    useHome(home.string() + "/");
    EXPECT_EQ(configPath(createDirectory::no).value(), (home / ".kelvora" / "config.json").string());
    EXPECT_FALSE(fs::exists(m_scratch / "a"));
    EXPECT_EQ(configPath(createDirectory::yes).value(), (home / ".kelvora" / "config.json").string());
    EXPECT_EQ(modeOf(home / ".kelvora"), 0700U);
    // Missing parents are made private as well, not just the last folder.
    EXPECT_EQ(modeOf(m_scratch / "a"), 0700U);
    EXPECT_FALSE(fs::exists(home / ".kelvora" / "config.json"));

    ::chmod((home / ".kelvora").c_str(), 0755);
    // A folder that already exists keeps the mode it has, unlike a saved file, which is narrowed
    // to 0600.
    ASSERT_TRUE(configPath(createDirectory::yes));
    EXPECT_EQ(modeOf(home / ".kelvora"), 0755U);
}

TEST_F(storeFiles, pathReportsAnUncreatableDirectory) {
    // A regular file stands where the home folder should be, so nothing can be created below it.
    const fs::path home = m_scratch / "file";
    writeFile(home, "", 0644);
    useHome(home);
    EXPECT_EQ(configPath(createDirectory::yes).error().Message,
              "create config directory: mkdir " + home.string() + ": Not a directory");
}

TEST_F(storeFiles, loadReadsTheRecordOrNothing) {
    // A missing folder, a missing file and a JSON null each load as a default record, not as an
    // error, and loading creates nothing.
    auto loaded = loadConfig();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, config{});
    EXPECT_EQ(entriesIn(m_scratch.path()), 0U);

    fs::create_directory(m_scratch / ".kelvora");
    EXPECT_EQ(loadConfig().value(), config{});
    writeFile(pairingFile(), encodeConfig(k_record), 0600);
    EXPECT_EQ(loadConfig().value(), k_record);
    writeFile(pairingFile(), "null\n", 0600);
    EXPECT_EQ(loadConfig().value(), config{});
}

TEST_F(storeFiles, loadReportsWhatIsWrong) {
    fs::create_directory(m_scratch / ".kelvora");
    const std::string path = pairingFile().string();
    struct row {
        std::string Contents;
        std::string Error;
    };
    const row rows[] = {
        {"", "load config: invalid JSON at byte 0: unexpected end of input"},
        {"\xef\xbb\xbf{}", "load config: invalid JSON at byte 0: byte-order mark"},
        {R"({"storage_used_bytes":1.5})",
         R"(load config: member "storage_used_bytes" is a number with a fraction or exponent, not an integer)"},
        {R"({"api_key":1})", R"(load config: member "api_key" is a number, not a string)"},
        {std::string(1024 * 1024, ' ') + "{}", "load config: read " + path + ": larger than 1048576 bytes"},
    };
    for (const row& r : rows) {
        writeFile(pairingFile(), r.Contents, 0600);
        const auto loaded = loadConfig();
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().Message, r.Error);
    }
    // Exactly 1048576 bytes, the largest size accepted; the row above with 1048578 is refused.
    writeFile(pairingFile(), std::string(1024 * 1024 - 2, ' ') + "{}", 0600);
    EXPECT_TRUE(loadConfig());

    fs::remove(pairingFile());
    fs::create_directory(pairingFile());
    EXPECT_EQ(loadConfig().error().Message, "load config: read " + path + ": Is a directory");
    fs::remove(pairingFile());
    ::mkfifo(pairingFile().c_str(), 0600);
    // Opening a FIFO for plain reading waits for a writer, so the load must report it without
    // blocking.
    EXPECT_EQ(loadConfig().error().Message, "load config: read " + path + ": not a regular file");

    // A file in place of the folder is an error, although a missing folder is not.
    fs::remove_all(m_scratch / ".kelvora");
    writeFile(m_scratch / ".kelvora", "", 0644);
    EXPECT_EQ(loadConfig().error().Message, "load config: open " + path + ": Not a directory");
}

}  // namespace
}  // namespace kelvora
