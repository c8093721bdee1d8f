/*
 * Counts the regular files of a directory tree on several threads while keeping its open
 * descriptors within a budget. The queue hands a thread either a directory to open or the rest of
 * a large listing; examining the names read adds files to that thread's tally and queues
 * subdirectories as new items. Directories read to the end by one thread move to a cache, from
 * which their descendants are opened by single names. Failures are collected along the way, and
 * the outcome is settled after the queue's run returns.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <ranges>
#include <utility>
#include <vector>

#include "commands/folder_walk.h"
#include "commands/scan_paths.h"
#include "commands/scan_shared.h"
#include "commands/work_stealing.h"

namespace kelvora {
namespace {

constexpr std::size_t k_listingBufferBytes = 64 * 1024;
// O_NOFOLLOW and O_DIRECTORY make the open fail if the name has become a link or something else
// since it was listed.
constexpr int k_openDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Descriptors left to the rest of the process: the standard streams and what libraries open.
constexpr rlim_t k_descriptorsKeptFree = 10;

// Both names must be skipped, or a directory would be queued again as its own child.
bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// A directory whose names are read by several threads in turn, one listing buffer each, so that
// one huge directory keeps every thread busy.
struct sharedListing {
    // The holders share this descriptor's read position, so each read continues where the previous
    // one ended.
    int FD = -1;
    pathNode* Node = nullptr;
    // Counts the queued item and the threads still examining names; the last to let go closes the
    // descriptor.
    std::atomic<unsigned> Holders{1};
};

// A directory to open and read, or the rest of a shared listing; either holds what it names.
struct scanItem {
    pathNode* Node = nullptr;
    sharedListing* Listing = nullptr;
};

// How many descriptors the scan may hold at once, so that it never runs out of them at any depth.
struct descriptorBudget {
    std::size_t Threads = 1;
    std::size_t CachedDirectories = 0;
    std::size_t SharedListings = 0;
};

// Splits the process's limit among threads, cache and shared listings. For 8 threads and a limit
// of 20, 10 are usable and 9 remain beside the root: (9 - 2) / 3 gives 2 threads, which hold 4,
// and the spare 5 become 3 cached directories and 2 shared listings.
descriptorBudget budgetFor(std::size_t threads) {
    rlimit limit{};
    // Used when the limit cannot be read or is unlimited.
    rlim_t usable = 64;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        usable = limit.rlim_cur;
    }
    // The floor of 4 also keeps the unsigned subtractions below from wrapping; it leaves one
    // thread with no cache and no shared listing.
    usable = usable > k_descriptorsKeptFree + 4 ? usable - k_descriptorsKeptFree : 4;
    // Each thread holds the directory it reads and one on the way down to it; one more is the root.
    const auto affordable = static_cast<std::size_t>(usable - 1);
    descriptorBudget budget;
    budget.Threads = std::max<std::size_t>(1, std::min(threads, (affordable - 2) / 3));
    const std::size_t spare = affordable - 2 * budget.Threads;
    budget.CachedDirectories = std::min<std::size_t>(2 * budget.Threads + 2, spare * 2 / 3);
    budget.SharedListings = budget.Threads > 1 ? std::min(budget.Threads, spare - budget.CachedDirectories) : 0;
    return budget;
}

// Recently read directories, kept open so that their subdirectories, which the threads take
// next, open by one name from them wherever they are queued.
class directoryCache {
public:
    // A capacity of 0 is valid: `nearest` then finds nothing and `keep` closes what it is given.
    explicit directoryCache(std::size_t capacity) : m_slots(capacity) {}
    ~directoryCache() {
        for (slot& entry : m_slots) {
            if (entry.Node != nullptr) {
                close(entry.FD);
                releaseNode(entry.Node);
            }
        }
    }
    directoryCache(const directoryCache&) = delete;
    directoryCache& operator=(const directoryCache&) = delete;

    // The cached directory nearest above `node` and its descriptor, held until `put`; none when
    // no ancestor is cached.
    std::pair<const pathNode*, int> nearest(const pathNode* node) {
        const std::lock_guard<std::mutex> held(m_lock);
        for (const pathNode* above = node->Parent; above != nullptr; above = above->Parent) {
            for (slot& entry : m_slots) {
                if (entry.Node == above) {
                    // A counted user stops `keep` from replacing the entry, so the descriptor
                    // stays open while the caller opens names from it.
                    ++entry.Users;
                    entry.LastUse = ++m_clock;
                    return {above, entry.FD};
                }
            }
        }
        return {nullptr, -1};
    }

    // The entry is still in its slot, because one with users is not replaced.
    void put(const pathNode* node) {
        const std::lock_guard<std::mutex> held(m_lock);
        for (slot& entry : m_slots) {
            if (entry.Node == node) {
                --entry.Users;
                return;
            }
        }
    }

    // Keep `fd`, open on `node`, replacing the least recently used idle entry; closes it when all
    // are in use.
    void keep(pathNode* node, int fd) {
        // Takes over both `node` and `fd`. Unfilled slots have LastUse 0 and so go before filled
        // ones, whose clock values start at 1.
        slot* spare = nullptr;
        {
            const std::lock_guard<std::mutex> held(m_lock);
            for (slot& entry : m_slots) {
                if (entry.Users == 0 && (spare == nullptr || entry.LastUse < spare->LastUse)) {
                    spare = &entry;
                }
            }
            if (spare != nullptr) {
                // After the swaps, `node` and `fd` hold the evicted entry, or null and -1 from an
                // unfilled slot. With no idle slot they are still the caller's, so the code below
                // closes the right pair in each case, outside the lock.
                std::swap(spare->Node, node);
                std::swap(spare->FD, fd);
                spare->LastUse = ++m_clock;
            }
        }
        if (node != nullptr) {
            close(fd);
            releaseNode(node);
        }
    }

private:
    struct slot {
        pathNode* Node = nullptr;
        int FD = -1;
        unsigned Users = 0;
        std::uint64_t LastUse = 0;
    };
    std::mutex m_lock;
    std::vector<slot> m_slots;
    std::uint64_t m_clock = 0;
};

// One walk over one root. A node and its open descriptor travel together: readDirectory passes
// both to the cache or to a shared listing, and releases the node itself when nothing was opened.
// Entries of m_tallies and m_buffers are indexed by thread, so a thread works on its own without a
// lock.
class parallelWalk {
public:
    parallelWalk(const std::string& root, scanProgress& progress, const descriptorBudget& budget)
        : m_root(root),
          m_progress(progress),
          m_budget(budget),
          m_queues(budget.Threads),
          m_cache(budget.CachedDirectories),
          m_tallies(budget.Threads),
          m_buffers(budget.Threads) {}
    ~parallelWalk() {
        if (m_rootFd >= 0) {
            close(m_rootFd);
        }
    }
    parallelWalk(const parallelWalk&) = delete;
    parallelWalk& operator=(const parallelWalk&) = delete;

    result<void> run(scanTally& tally) {
        struct stat status {};
        // The root is examined without following a link, so a link, like a plain file, ends the
        // walk successfully with `tally` untouched.
        if (fstatat(AT_FDCWD, m_root.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return std::unexpected(failureAt("lstat", {}, errno));
        }
        if (!S_ISDIR(status.st_mode)) {
            return {};
        }
        m_rootFd = openat(AT_FDCWD, m_root.c_str(), k_openDirectoryFlags);
        if (m_rootFd < 0) {
            return std::unexpected(failureAt("open", {}, errno));
        }
        for (auto& buffer : m_buffers) {
            buffer = std::make_unique<char[]>(k_listingBufferBytes);
        }
        // m_rootFd must be open by now, since openDirectory falls back on it when no ancestor is
        // cached.
        m_queues.push(0, scanItem{makeRootNode(), nullptr});
        m_queues.run([this](std::size_t self, scanItem item) { work(self, item); }, progressTick(m_progress, m_counts));
        return finishScan(m_failures, m_tallies, m_largest, tally);
    }

private:
    void work(std::size_t self, const scanItem& item) {
        if (item.Listing != nullptr) {
            continueListing(self, item.Listing);
        } else {
            readDirectory(self, item.Node);
        }
        shareCounts(m_tallies[self], m_counts);
    }

    void readDirectory(std::size_t self, pathNode* node) {
        if (m_failures.passes(node)) {
            releaseNode(node);
            return;
        }
        const int fd = openDirectory(node);
        if (fd < 0) {
            releaseNode(node);
            return;
        }
        char* const buffer = m_buffers[self].get();
        for (unsigned read = 0;; ++read) {
            const ssize_t got = readNames(fd, buffer);
            if (got < 0) {
                m_failures.offer(componentsOf(node), failureAt("read", node, errno));
                // Subdirectories queued before the failed read can still be opened from this
                // directory, which goes to the cache below.
                break;
            }
            if (got == 0) {
                break;
            }
            // A directory that takes more than one read is shared from here on.
            if (read > 0 && shareListing()) {
                // The two holders are this thread and the item queued next. From here the listing
                // owns `fd` and `node`, so this path returns without reaching the cache.
                auto* listing = new sharedListing{fd, node, {2}};
                // Queued before the names are examined, so that another thread can read the next
                // block meanwhile.
                m_queues.push(self, scanItem{nullptr, listing}, true);
                examine(self, node, fd, buffer, static_cast<std::size_t>(got));
                releaseListing(listing);
                return;
            }
            examine(self, node, fd, buffer, static_cast<std::size_t>(got));
        }
        m_cache.keep(node, fd);
    }

    // Takes one block of a shared listing and queues the rest. The next item is pushed after the
    // read, so two threads do not read the same listing at once, though several may examine their
    // blocks together.
    void continueListing(std::size_t self, sharedListing* listing) {
        if (m_failures.passes(listing->Node)) {
            releaseListing(listing);
            return;
        }
        char* const buffer = m_buffers[self].get();
        const ssize_t got = readNames(listing->FD, buffer);
        if (got < 0) {
            m_failures.offer(componentsOf(listing->Node), failureAt("read", listing->Node, errno));
        }
        // At the end or on a failure no further item is queued; the listing closes once the
        // threads still examining blocks let go.
        if (got <= 0) {
            releaseListing(listing);
            return;
        }
        // The hold for the new item must be counted before the push, as another thread may take
        // and release it at once. The count goes from 1 to 2 here and back to 1 when this thread
        // is done.
        listing->Holders.fetch_add(1, std::memory_order_relaxed);
        m_queues.push(self, scanItem{nullptr, listing}, true);
        examine(self, listing->Node, listing->FD, buffer, static_cast<std::size_t>(got));
        releaseListing(listing);
    }

    bool shareListing() {
        std::size_t open = m_sharedOpen.load(std::memory_order_relaxed);
        while (open < m_budget.SharedListings) {
            // A failed exchange reloads `open`, so the budget is tested again and threads racing
            // for the last place cannot exceed it.
            if (m_sharedOpen.compare_exchange_weak(open, open + 1, std::memory_order_relaxed)) {
                return true;
            }
        }
        return false;
    }

    void releaseListing(sharedListing* listing) {
        // Acquire-release order makes the other holders' use of the listing complete before the
        // last one closes and deletes it.
        if (listing->Holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            close(listing->FD);
            releaseNode(listing->Node);
            delete listing;
            m_sharedOpen.fetch_sub(1, std::memory_order_relaxed);
        }
    }

    static ssize_t readNames(int fd, char* buffer) {
        for (;;) {
            const ssize_t got = getdents64(fd, buffer, k_listingBufferBytes);
            // A read interrupted by a signal is repeated; other failures return with errno intact
            // for the caller.
            if (got >= 0 || errno != EINTR) {
                return got;
            }
        }
    }

    // Walks the variable-length records of one block. `fd` must stay open throughout, since names
    // are examined relative to it, which is why callers release or cache it afterwards.
    void examine(std::size_t self, pathNode* node, int fd, const char* buffer, std::size_t length) {
        threadTally& own = m_tallies[self];
        unsigned sinceShare = 0;
        for (std::size_t at = 0; at < length;) {
            unsigned short recordLength = 0;
            // The length is copied out because the buffer is plain bytes, not an array of records.
            std::memcpy(&recordLength, buffer + at + offsetof(dirent64, d_reclen), sizeof recordLength);
            auto type = static_cast<unsigned char>(buffer[at + offsetof(dirent64, d_type)]);
            const char* name = buffer + at + offsetof(dirent64, d_name);
            // Advancing here lets each `continue` below move on to the next record.
            at += recordLength;
            if (isDotOrDotDot(name)) {
                continue;
            }
            // Sharing within a block lets the progress line move before a long block is finished.
            if (++sinceShare == k_entriesPerShare) {
                sinceShare = 0;
                shareCounts(own, m_counts);
            }
            // Thread 0 alone counts and draws, so m_sinceProgressCheck needs no atomic; it carries
            // over from one block to the next.
            if (self == 0 && m_progress.Enabled && ++m_sinceProgressCheck == k_entriesPerProgressCheck) {
                m_sinceProgressCheck = 0;
                drawProgress(m_progress, m_counts);
            }
            // Regular files need this call for their size, and entries of unknown type because
            // some file systems do not report one.
            if (type == DT_REG || type == DT_UNKNOWN) {
                struct stat status {};
                if (fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                    // Saved first, since building the arguments below may change errno.
                    const int cause = errno;
                    m_failures.offer(componentsOf(node, name), failureAt("lstat", node, cause, name));
                    continue;
                }
                if (S_ISREG(status.st_mode)) {
                    countScannedFile(own, m_largest, node, name, status.st_size, '/');
                    continue;
                }
                // Anything neither file nor directory, such as a link, becomes DT_UNKNOWN and is
                // passed over.
                type = S_ISDIR(status.st_mode) ? DT_DIR : DT_UNKNOWN;
            }
            if (type == DT_DIR) {
                m_queues.push(self, scanItem{makeChildNode(node, name), nullptr});
            }
        }
    }

    // Open `node` from the nearest directory held open above it, one name at a time without
    // following links, so no path is ever longer than one name; -1 after recording the failure.
    int openDirectory(const pathNode* node) {
        if (node->Parent == nullptr) {
            // Opening "." gives the root a second descriptor with its own read position, which the
            // cache may close while m_rootFd stays open until the walk is destroyed.
            const int fd = openat(m_rootFd, ".", k_openDirectoryFlags);
            if (fd < 0) {
                m_failures.offer({}, failureAt("open", node, errno));
            }
            return fd;
        }
        const auto [cached, cachedFd] = m_cache.nearest(node);
        std::vector<const pathNode*> below;
        // Collects the names from `node` up to the starting directory, which is left out. For
        // a/b/c with a cached, it holds c and b; reversed, b is opened from a and then c from b.
        for (const pathNode* at = node; at != cached && at->Parent != nullptr; at = at->Parent) {
            below.push_back(at);
        }
        int from = cached != nullptr ? cachedFd : m_rootFd;
        bool ownsFrom = false;
        int fd = -1;
        for (const pathNode* step : std::ranges::reverse_view(below)) {
            fd = openat(from, step->Name.c_str(), k_openDirectoryFlags);
            const int cause = errno;
            // Each intermediate directory is closed once the next open has been tried, so at most
            // two are held at a time. The cached directory and the root are not this function's to
            // close.
            if (ownsFrom) {
                close(from);
            }
            if (fd < 0) {
                // The failure is recorded for the directory that would not open, which may lie
                // above `node`.
                m_failures.offer(componentsOf(step), failureAt("open", step, cause));
                break;
            }
            from = fd;
            ownsFrom = true;
        }
        // Needed after a failure too, or the entry would count as in use and keep its slot for
        // good.
        if (cached != nullptr) {
            m_cache.put(cached);
        }
        return fd;
    }

    error failureAt(std::string_view operation, const pathNode* node, int cause, std::string_view last = {}) const {
        std::string path = m_root;
        const std::string relative = node != nullptr ? relativePathOf(node, last, '/') : std::string();
        if (!relative.empty()) {
            // A root of "/" already ends in the separator, so "a/b" gives "/a/b". Without a node
            // the path is the root itself.
            if (path.back() != '/') {
                path += '/';
            }
            path += relative;
        }
        return systemError(cause, std::string(operation) + " " + path);
    }

    // A reference, so the caller's string must outlive the walk.
    const std::string& m_root;
    scanProgress& m_progress;
    descriptorBudget m_budget;
    workStealing<scanItem> m_queues;
    directoryCache m_cache;
    firstFailure m_failures;
    scanCounts m_counts;
    std::vector<threadTally> m_tallies;
    sharedLargest m_largest;
    std::vector<std::unique_ptr<char[]>> m_buffers;
    std::atomic<std::size_t> m_sharedOpen{0};
    int m_rootFd = -1;
    unsigned m_sinceProgressCheck = 0;
};

}  // namespace

std::size_t scanThreadCount() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // This fails when the kernel's CPU mask is larger than cpu_set_t; the scan then asks for the
    // threads of a single CPU.
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return scanThreadsFor(1);
    }
    return scanThreadsFor(static_cast<std::size_t>(CPU_COUNT(&allowed)));
}

// `threads` is an upper bound: the budget may lower it to fit the descriptor limit, and 0 becomes
// 1.
result<void> walkFolder(const std::string& root, scanTally& tally, scanProgress& progress, std::size_t threads) {
    parallelWalk walk(root, progress, budgetFor(threads));
    return walk.run(tally);
}

}  // namespace kelvora
