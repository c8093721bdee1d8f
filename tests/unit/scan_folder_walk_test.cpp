#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "full_sort.h"
#include "open_descriptors.h"
#include "scan/folder_walk.h"
#include "scratch_folder.h"

// Every openat of the test program goes through this count, so a test can see how many directories a
// walk opened: the calls, not the time they took.
std::atomic<bool> g_countOpens{false};
std::atomic<long> g_opens{0};

// While set, runs once at the next open of "..", just before it, with the folder climbed from: a test's chance to
// change the tree under a walk at the moment it climbs. Set and cleared only while no walk runs.
std::function<void(int from)> g_beforeClimb;

// While positive, the opens of folders to come until one fails with EMFILE, as when another part of the process
// took the last descriptor meanwhile.
std::atomic<long> g_folderOpensBeforeEMFILE{0};

// While true, the file system gives no file handles, as some do not.
std::atomic<bool> g_noFileHandles{false};

extern "C" int noteHandle(int folder, const char* path, file_handle* handle, int* mount,
                          int flags) __asm__("name_to_handle_at");
extern "C" int noteHandle(int folder, const char* path, file_handle* handle, int* mount, int flags) {
    if (g_noFileHandles.load(std::memory_order_relaxed)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return static_cast<int>(syscall(SYS_name_to_handle_at, folder, path, handle, mount, flags));
}

// While set, runs before each status read of a name below a folder, with that name: a test's chance to see what
// other threads did meanwhile. Set and cleared only while no walk runs.
std::function<void(std::string_view name)> g_beforeStatus;

extern "C" int watchedFstatat(int folder, const char* path, struct stat* status, int flags) __asm__("fstatat");
extern "C" int watchedFstatat(int folder, const char* path, struct stat* status, int flags) {
    if (g_beforeStatus) {
        g_beforeStatus(path);
    }
    return static_cast<int>(syscall(SYS_newfstatat, folder, path, status, flags));
}

// The names of the folders opened while set, in the order they were opened.
std::atomic<bool> g_noteFolderOpens{false};
std::mutex g_openedLock;
std::vector<std::string> g_openedFolders;

extern "C" int countedOpenat(int folder, const char* path, int flags, ...) __asm__("openat");
extern "C" int countedOpenat(int folder, const char* path, int flags, ...) {
    unsigned mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list rest;
        va_start(rest, flags);
        mode = va_arg(rest, unsigned);
        va_end(rest);
    }
    if (g_countOpens.load(std::memory_order_relaxed)) {
        g_opens.fetch_add(1, std::memory_order_relaxed);
    }
    if ((flags & O_DIRECTORY) != 0) {
        // Counted down only while positive, so that of threads opening at once just the one that takes it to 0
        // fails, and none takes it below.
        long left = g_folderOpensBeforeEMFILE.load(std::memory_order_relaxed);
        while (left > 0 &&
               !g_folderOpensBeforeEMFILE.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
        }
        if (left == 1) {
            errno = EMFILE;
            return -1;
        }
    }
    if ((flags & O_DIRECTORY) != 0 && g_noteFolderOpens.load(std::memory_order_relaxed)) {
        const std::lock_guard<std::mutex> held(g_openedLock);
        g_openedFolders.emplace_back(path);
    }
    if (g_beforeClimb && std::string_view(path) == "..") {
        std::exchange(g_beforeClimb, {})(folder);
    }
    return static_cast<int>(syscall(SYS_openat, folder, path, flags, mode));
}

// While not negative, the allocations the test program may still make; once they are made, every later one
// fails, as when memory is exhausted.
std::atomic<long> g_allocationsLeft{-1};

void* operator new(std::size_t size) {
    for (long left = g_allocationsLeft.load(std::memory_order_relaxed); left >= 0;) {
        if (left == 0) {
            throw std::bad_alloc();
        }
        if (g_allocationsLeft.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            break;
        }
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

// Not inlined, so that the compiler does not take the free of a block from operator new for a mistake.
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }

[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace kelvora {
namespace {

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

// Whatever the number of threads and however the work falls to them, the report is the one a
// serial walk and a full sort give, ties and bytes that are not UTF-8 included; repeated so a
// race has the chance to show.
TEST(walkFolder, reportsWhatAFullSortGivesOnOneThreadOrMany) {
    const scratchFolder scratch("kelvora-walk");
    std::mt19937_64 random(15);
    for (int trial = 0; trial < 16; ++trial) {
        const std::string root = (scratch / std::to_string(trial)).string();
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
                const scanWatcher unwatched;
                const result<void> walked = walkFolder(root, tally, unwatched, threads);
                ASSERT_TRUE(walked) << walked.error().Message;
                EXPECT_EQ(tally.Files, static_cast<std::int64_t>(tree.Files.size())) << trial << " " << threads;
                EXPECT_EQ(tally.TotalBytes, total) << trial << " " << threads;
                EXPECT_EQ(tally.Largest, expected) << trial << " " << threads;
            }
        }
    }
}

// A chain of folders `link`, `depth` deep, whose every level also holds the empty folders `sides` and a file "f" of
// as many bytes as its level; the number of folders below `root`. Each folder is made from the one above it, as
// the paths soon grow past what the system takes whole.
long makeChain(const std::string& root, int depth, const std::vector<std::string>& sides,
               const std::string& link = "c") {
    int parent = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(parent, 0);
    for (int level = 0; level < depth; ++level) {
        for (const std::string& side : sides) {
            EXPECT_EQ(mkdirat(parent, side.c_str(), 0700), 0);
        }
        const int file = openat(parent, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(file, 0);
        EXPECT_EQ(ftruncate(file, level), 0);
        close(file);
        EXPECT_EQ(mkdirat(parent, link.c_str(), 0700), 0);
        const int child = openat(parent, link.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(child, 0);
        close(parent);
        parent = child;
    }
    close(parent);
    return static_cast<long>(depth) * static_cast<long>(sides.size() + 1);
}

// The same with `sides` side folders "sa", "sb" and so on.
long makeChain(const std::string& root, int depth, int sides, const std::string& link = "c") {
    std::vector<std::string> names;
    for (int side = 0; side < sides; ++side) {
        names.push_back({'s', static_cast<char>('a' + side)});
    }
    return makeChain(root, depth, names, link);
}

// A name for a folder that a listing gives before `name` in a folder made in `scratch`, so that a walk, which
// takes the folders it found newest first, takes it after `name`: the order of a listing is the file system's.
std::string nameListedBefore(const std::string& scratch, const std::string& name) {
    const std::string probe = scratch + "/probe";
    EXPECT_EQ(mkdir(probe.c_str(), 0700), 0);
    EXPECT_EQ(mkdir((probe + "/" + name).c_str(), 0700), 0);
    for (int candidate = 0; candidate < 64; ++candidate) {
        EXPECT_EQ(mkdir((probe + "/s" + std::to_string(candidate)).c_str(), 0700), 0);
    }
    std::string before;
    DIR* listing = opendir(probe.c_str());
    EXPECT_NE(listing, nullptr);
    while (const dirent* entry = readdir(listing)) {
        const std::string listed = entry->d_name;
        if (listed == name) {
            break;
        }
        if (listed.starts_with("s") && before.empty()) {
            before = listed;
        }
    }
    closedir(listing);
    EXPECT_FALSE(before.empty()) << "no name listed before " << name;
    return before;
}

// Descriptors are bounded by the threads, not by the depth, and no path is opened whole: a chain far deeper than
// the descriptor limit whose paths grow far longer than any the system accepts.
TEST(walkFolder, walksAChainPastThePathLimitAndDeeperThanTheDescriptorLimit) {
    const scratchFolder scratch("kelvora-walk");
    constexpr int k_depth = 3000;
    const std::string name(20, 'd');
    makeChain(scratch.path(), k_depth, 0, name);
    const std::size_t deepest = (k_depth - 1) * (name.size() + 1) + 1;
    ASSERT_GT(deepest, static_cast<std::size_t>(PATH_MAX));
    struct limitCase {
        std::size_t Threads;
        rlim_t Descriptors;  // the soft open-file limit set, 0 for the limit as it is
    };
    const limitCase cases[] = {{defaultScanThreads(), 0}, {1, 64}, {15, 64}};
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    for (const limitCase& limited : cases) {
        rlimit low = saved;
        if (limited.Descriptors > 0) {
            low.rlim_cur = limited.Descriptors;
        }
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        scanTally tally;
        const scanWatcher unwatched;
        const result<void> walked = walkFolder(scratch.path(), tally, unwatched, limited.Threads);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
        const std::string shown =
            std::to_string(limited.Threads) + " threads, limit " + std::to_string(limited.Descriptors);
        ASSERT_TRUE(walked) << walked.error().Message << " " << shown;
        EXPECT_EQ(tally.Files, k_depth) << shown;
        EXPECT_EQ(tally.TotalBytes, std::int64_t{k_depth} * (k_depth - 1) / 2) << shown;
        ASSERT_EQ(tally.Largest.size(), k_largestShown) << shown;
        EXPECT_EQ(tally.Largest.front().Size, k_depth - 1) << shown;
        EXPECT_EQ(tally.Largest.front().Path.size(), deepest) << shown;
        EXPECT_TRUE(tally.Largest.front().Path.ends_with("/f")) << shown;
    }
}

// A queued folder opens from a descriptor held near it, not name by name from far above: the opens
// of the whole walk stay about one per folder whatever the threads and however few descriptors the
// process may hold (3 free is the least the walk can run with: the folder, one to open below it and
// the root). A reopen by names from the root would cost about sides * depth^2 / 2 opens here.
TEST(walkFolder, opensEachFolderAboutOnceInADeepChainWithSideFoldersAtEveryLevel) {
    const scratchFolder scratch("kelvora-walk");
    constexpr int k_depth = 300;
    const long folders = makeChain(scratch.path(), k_depth, 6);
    struct limitCase {
        std::size_t Threads;
        std::size_t Spare;  // free descriptors under the limit set, 0 for the limit as it is
    };
    const limitCase cases[] = {{1, 0}, {4, 0}, {16, 0}, {1, 3}, {1, 5}, {2, 5}, {4, 11}, {16, 11}, {16, 40}};
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    for (const limitCase& limited : cases) {
        for (int repeat = 0; repeat < (limited.Threads == 1 ? 1 : 3); ++repeat) {
            const std::set<int> before = openDescriptors();
            rlimit low = saved;
            if (limited.Spare > 0) {
                low.rlim_cur = limitLeaving(limited.Spare);
            }
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
            scanTally tally;
            const scanWatcher unwatched;
            g_opens = 0;
            g_countOpens = true;
            const result<void> walked = walkFolder(scratch.path(), tally, unwatched, limited.Threads);
            g_countOpens = false;
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
            std::ostringstream shown;
            shown << limited.Threads << " threads, " << limited.Spare << " spare descriptors";
            ASSERT_TRUE(walked) << walked.error().Message << " " << shown.str();
            EXPECT_EQ(tally.Files, k_depth) << shown.str();
            ASSERT_EQ(tally.Largest.size(), k_largestShown) << shown.str();
            EXPECT_EQ(tally.Largest.front().Size, k_depth - 1) << shown.str();
            EXPECT_EQ(tally.Largest.front().Path.size(), (k_depth - 1) * 2 + 1) << shown.str();
            EXPECT_LE(g_opens.load(), 2 * folders + 8) << shown.str() << ", " << folders << " folders";
            EXPECT_EQ(openDescriptors(), before) << shown.str();
        }
    }
}

// Descriptors the process inherited take from what the walk may hold, whatever the limit: a comb thousands of
// levels deep, whose side folders keep a link open on every level while the budget has room, walks to its end
// beside 100 inherited descriptors with a limit just above the 4,096 once taken at its word, and further above.
TEST(walkFolder, walksADeepCombBesideInheritedDescriptors) {
    const scratchFolder scratch("kelvora-walk");
    constexpr int k_depth = 6000;
    const std::string comb = (scratch / "comb").string();
    ASSERT_EQ(mkdir(comb.c_str(), 0700), 0);
    // Each level's side folder waits while the walk goes down the chain, holding its folder's link.
    makeChain(comb, k_depth, {nameListedBefore(scratch.path(), "c")});
    const heldDescriptors inherited(100);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    for (const rlim_t limit : {rlim_t{4097}, rlim_t{5000}}) {
        // A contributor whose hard limit is lower meets the limits it allows.
        if (limit > saved.rlim_max) {
            continue;
        }
        for (const std::size_t threads : {std::size_t{1}, defaultScanThreads()}) {
            const std::set<int> before = openDescriptors();
            rlimit low = saved;
            low.rlim_cur = limit;
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
            scanTally tally;
            const scanWatcher unwatched;
            const result<void> walked = walkFolder(comb, tally, unwatched, threads);
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
            const std::string shown = "limit " + std::to_string(limit) + ", " + std::to_string(threads) + " threads";
            ASSERT_TRUE(walked) << walked.error().Message << " " << shown;
            EXPECT_EQ(tally.Files, k_depth) << shown;
            EXPECT_EQ(openDescriptors(), before) << shown;
        }
    }
}

// The scan's need decides the address space it takes, not the CPUs: each of many threads reserving a heap and a
// stack of the system's sizes would take over a gigabyte. In a child process limited to 32 MB of address space
// above what it has mapped, a comb thousands of levels deep walks to its end on 1, 4 and 32 threads. The
// sanitizers map terabytes of shadow memory up front, so only a build without them can run under such a limit.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(walkFolder, walksInLittleAddressSpaceOnManyThreads) {
    const scratchFolder scratch("kelvora-walk");
    constexpr int k_depth = 3000;
    makeChain(scratch.path(), k_depth, 2);
    for (const std::size_t threads : {1U, 4U, 32U}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            long pages = 0;
            std::FILE* statm = std::fopen("/proc/self/statm", "r");
            if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) {
                _exit(3);
            }
            std::fclose(statm);
            const rlim_t mapped = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
            const rlimit little{mapped + (32 << 20), mapped + (32 << 20)};
            if (setrlimit(RLIMIT_AS, &little) != 0) {
                _exit(4);
            }
            scanTally tally;
            const scanWatcher unwatched;
            const result<void> walked = walkFolder(scratch.path(), tally, unwatched, threads);
            _exit(!walked ? 1 : tally.Files == k_depth ? 0 : 2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << threads << " threads";
        EXPECT_EQ(WEXITSTATUS(status), 0) << threads << " threads (1: walk failed, 2: wrong count)";
    }
}
#endif

// A folder's subfolders are handed to the other threads as soon as it is listed: another thread opens one while
// the thread that listed the folder still reads the status of its files, so that the walk spreads at once. Here
// that thread waits at its first file for another to open a subfolder (for a few seconds at most).
TEST(walkFolder, handsOutSubfoldersBeforeCountingTheFiles) {
    const scratchFolder scratch("kelvora-walk");
    for (const char* folder : {"a", "b", "c"}) {
        ASSERT_EQ(mkdir((scratch / folder).c_str(), 0700), 0);
        makeSparseFile((scratch / folder / "inner").string(), 1);
    }
    for (int file = 0; file < 20; ++file) {
        makeSparseFile((scratch / ("file" + std::to_string(file))).string(), 1);
    }
    const auto subfolderOpened = [] {
        const std::lock_guard<std::mutex> held(g_openedLock);
        return std::any_of(g_openedFolders.begin(), g_openedFolders.end(),
                           [](const std::string& name) { return name == "a" || name == "b" || name == "c"; });
    };
    std::atomic<bool> waited{false};
    std::atomic<bool> openedMeanwhile{false};
    g_openedFolders.clear();
    g_noteFolderOpens = true;
    g_beforeStatus = [&](std::string_view name) {
        if (name != "file0" || waited.exchange(true)) {
            return;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!subfolderOpened() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        openedMeanwhile = subfolderOpened();
    };
    scanTally tally;
    const scanWatcher unwatched;
    const result<void> walked = walkFolder(scratch.path(), tally, unwatched, 2);
    g_beforeStatus = {};
    g_noteFolderOpens = false;
    ASSERT_TRUE(walked) << walked.error().Message;
    EXPECT_EQ(tally.Files, 23);
    EXPECT_TRUE(waited);
    EXPECT_TRUE(openedMeanwhile);
}

// An open that meets EMFILE, the process's descriptors taken by something the budget did not count, tells the
// walk its budget is full: it goes on with fewer descriptors, and that open is no failure of the scan.
TEST(walkFolder, takesEMFILEAsAFullBudgetAndGoesOn) {
    const scratchFolder scratch("kelvora-walk");
    constexpr int k_depth = 300;
    makeChain(scratch.path(), k_depth, 6);
    for (const std::size_t threads : {1U, 4U}) {
        // The first open is the root's, before anything is held that could be let go.
        for (const long failing : {2L, 3L, 5L, 40L, 300L, 1500L}) {
            const std::set<int> before = openDescriptors();
            scanTally tally;
            const scanWatcher unwatched;
            g_folderOpensBeforeEMFILE = failing;
            const result<void> walked = walkFolder(scratch.path(), tally, unwatched, threads);
            const long left = g_folderOpensBeforeEMFILE.exchange(0);
            const std::string shown = "open " + std::to_string(failing) + ", " + std::to_string(threads) + " threads";
            EXPECT_EQ(left, 0) << shown;
            ASSERT_TRUE(walked) << walked.error().Message << " " << shown;
            EXPECT_EQ(tally.Files, k_depth) << shown;
            EXPECT_EQ(tally.TotalBytes, std::int64_t{k_depth} * (k_depth - 1) / 2) << shown;
            EXPECT_EQ(openDescriptors(), before) << shown;
        }
    }
}

// A climb by ".." accepts only the folder it left, which it tells by the folder's file handle: not a folder that
// took its place, even with the inode number it had (as ext4 gives a new folder the number of one just removed),
// and nothing at all where the file system gives no handles. Past the descriptors for open links, one thread
// walks a chain below `A` and then climbs back to `A` for the chains left; as it climbs, `A` is moved out of the
// tree, or replaced by a folder outside it, with files outside the tree in chains of the same names. The walk
// then meets `A` by its names from the root, where it is gone, and reads nothing of what the climb reached.
TEST(walkFolder, readsNoFolderTheClimbCannotProveItLeft) {
    struct attackCase {
        const char* Name;
        bool Handles;  // whether the file system gives file handles
        bool Replace;  // `A` removed and a new folder made outside for the climb, else `A` itself moved out
    };
    const attackCase cases[] = {
        {"replaced, with handles", true, true},
        {"replaced, without handles", false, true},
        {"moved out, without handles", false, false},
    };
    constexpr int k_chains = 8;
    constexpr int k_depth = 30;
    for (const attackCase& attack : cases) {
        const scratchFolder scratch("kelvora-walk");
        const std::string tree = (scratch / "tree").string();
        const std::string outside = (scratch / "outside").string();
        const std::string a = tree + "/A";
        ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(a.c_str(), 0700), 0);
        for (int chain = 0; chain < k_chains; ++chain) {
            const std::string start = a + "/n" + std::to_string(chain);
            ASSERT_EQ(mkdir(start.c_str(), 0700), 0);
            makeChain(start, k_depth, 0);
        }
        struct stat before {};
        ASSERT_EQ(stat(a.c_str(), &before), 0);
        bool attacked = false;
        bool numberReused = false;
        g_beforeClimb = [&](int from) {
            // The chain the walk climbs out of, which goes on below the folder the climb reaches.
            char shown[PATH_MAX] = {};
            const std::string link = "/proc/self/fd/" + std::to_string(from);
            ASSERT_GT(readlink(link.c_str(), shown, sizeof shown - 1), 0);
            const std::string climbed = shown;
            ASSERT_TRUE(climbed.starts_with(a + "/n")) << climbed;
            const std::string walked = climbed.substr(a.size() + 1, climbed.find('/', a.size() + 1) - a.size() - 1);
            const std::string landing = outside + "/A";
            if (attack.Replace) {
                const std::string kept = outside + "/kept";
                ASSERT_EQ(mkdir(kept.c_str(), 0700), 0);
                for (int chain = 0; chain < k_chains; ++chain) {
                    const std::string name = "/n" + std::to_string(chain);
                    ASSERT_EQ(rename((a + name).c_str(), (kept + name).c_str()), 0);
                }
                ASSERT_EQ(rmdir(a.c_str()), 0);
                ASSERT_EQ(mkdir(landing.c_str(), 0700), 0);
                struct stat made {};
                ASSERT_EQ(stat(landing.c_str(), &made), 0);
                numberReused = made.st_ino == before.st_ino && made.st_dev == before.st_dev;
                for (int chain = 0; chain < k_chains; ++chain) {
                    const std::string name = "n" + std::to_string(chain);
                    if (name != walked) {
                        ASSERT_EQ(mkdir((landing + "/" + name).c_str(), 0700), 0);
                    }
                }
                ASSERT_EQ(rename((kept + "/" + walked).c_str(), (landing + "/" + walked).c_str()), 0);
            } else {
                ASSERT_EQ(rename(a.c_str(), landing.c_str()), 0);
            }
            for (int chain = 0; chain < k_chains; ++chain) {
                const std::string name = "n" + std::to_string(chain);
                if (name != walked) {
                    makeSparseFile(landing + "/" + name + "/OUTSIDE", std::int64_t{1} << 40);
                }
            }
            attacked = true;
        };
        g_noFileHandles = !attack.Handles;
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit low = saved;
        low.rlim_cur = limitLeaving(5);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        scanTally tally;
        const scanWatcher unwatched;
        const result<void> walked = walkFolder(tree, tally, unwatched, 1);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
        g_noFileHandles = false;
        g_beforeClimb = {};
        const std::string shown = std::string(attack.Name) + (numberReused ? ", inode number reused" : "");
        ASSERT_TRUE(attacked) << shown;
        ASSERT_FALSE(walked) << shown << ": " << tally.Files << " files, " << tally.TotalBytes << " bytes";
        EXPECT_EQ(walked.error().Message, "open " + a + ": No such file or directory") << shown;
    }
}

// Memory running out anywhere in a walk, on its threads too, ends the walk with one error of its
// own, nothing thrown, no descriptor left open and the tally as it was; with enough, it completes.
TEST(walkFolder, failsAsOutOfMemoryWhenAnAllocationFails) {
    const scratchFolder scratch("kelvora-walk");
    constexpr int k_depth = 40;
    makeChain(scratch.path(), k_depth, 4);
    // A folder of more names than one read takes, which the threads share.
    const std::string wide = (scratch / "wide").string();
    ASSERT_EQ(mkdir(wide.c_str(), 0700), 0);
    for (int file = 0; file < 3000; ++file) {
        makeSparseFile(wide + "/file with a long name to fill the listing " + std::to_string(file), 1);
    }
    const std::string root = scratch.path();
    for (const std::size_t threads : {1U, 4U}) {
        bool completed = false;
        // Every one of the first allocations fails in some run, so that none is passed over on any machine.
        for (long allowed = 0; !completed; allowed += 1 + allowed / 16) {
            const std::set<int> before = openDescriptors();
            scanTally tally;
            tally.Files = -1;
            const scanWatcher unwatched;
            g_allocationsLeft = allowed;
            const result<void> walked = walkFolder(root, tally, unwatched, threads);
            g_allocationsLeft = -1;
            const std::string shown = std::to_string(allowed) + " allocations on " + std::to_string(threads);
            if (walked) {
                completed = true;
                // Some failed before, so failures did happen where they were asked for.
                EXPECT_GT(allowed, 100) << shown;
                EXPECT_EQ(tally.Files, k_depth + 3000) << shown;
            } else {
                EXPECT_EQ(walked.error().Message, "out of memory") << shown;
                EXPECT_EQ(tally.Files, -1) << shown;
            }
            EXPECT_EQ(openDescriptors(), before) << shown;
            ASSERT_LT(allowed, 10'000'000) << "never completed on " << threads;
        }
    }
}

}  // namespace
}  // namespace kelvora
