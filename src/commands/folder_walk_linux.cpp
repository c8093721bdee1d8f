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
constexpr unsigned k_entriesPerShare = 256;
constexpr unsigned k_entriesPerProgressCheck = 32;
constexpr int k_openDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Descriptors left to the rest of the process: the standard streams and what libraries open.
constexpr rlim_t k_descriptorsKeptFree = 10;

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// A directory whose names are read by several threads in turn, one listing buffer each, so that
// one huge directory keeps every thread busy.
struct sharedListing {
    int fd = -1;
    pathNode* node = nullptr;
    std::atomic<unsigned> holders{1};
};

// A directory to open and read, or the rest of a shared listing; either holds what it names.
struct scanItem {
    pathNode* node = nullptr;
    sharedListing* listing = nullptr;
};

// How many descriptors the scan may hold at once, so that it never runs out of them at any depth.
struct descriptorBudget {
    std::size_t threads = 1;
    std::size_t cachedDirectories = 0;
    std::size_t sharedListings = 0;
};

descriptorBudget budgetFor(std::size_t threads) {
    rlimit limit{};
    rlim_t usable = 64;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        usable = limit.rlim_cur;
    }
    usable = usable > k_descriptorsKeptFree + 4 ? usable - k_descriptorsKeptFree : 4;
    // Each thread holds the directory it reads and one on the way down to it; one more is the root.
    const auto affordable = static_cast<std::size_t>(usable - 1);
    descriptorBudget budget;
    budget.threads = std::max<std::size_t>(1, std::min(threads, (affordable - 2) / 3));
    const std::size_t spare = affordable - 2 * budget.threads;
    budget.cachedDirectories = std::min<std::size_t>(2 * budget.threads + 2, spare * 2 / 3);
    budget.sharedListings = budget.threads > 1 ? std::min(budget.threads, spare - budget.cachedDirectories) : 0;
    return budget;
}

// Recently read directories, kept open so that their subdirectories, which the threads take
// next, open by one name from them wherever they are queued.
class directoryCache {
public:
    explicit directoryCache(std::size_t capacity) : slots_(capacity) {}
    ~directoryCache() {
        for (slot& entry : slots_) {
            if (entry.node != nullptr) {
                close(entry.fd);
                releaseNode(entry.node);
            }
        }
    }
    directoryCache(const directoryCache&) = delete;
    directoryCache& operator=(const directoryCache&) = delete;

    // The cached directory nearest above `node` and its descriptor, held until `put`; none when
    // no ancestor is cached.
    std::pair<const pathNode*, int> nearest(const pathNode* node) {
        const std::lock_guard<std::mutex> held(lock_);
        for (const pathNode* above = node->parent; above != nullptr; above = above->parent) {
            for (slot& entry : slots_) {
                if (entry.node == above) {
                    ++entry.users;
                    entry.lastUse = ++clock_;
                    return {above, entry.fd};
                }
            }
        }
        return {nullptr, -1};
    }

    void put(const pathNode* node) {
        const std::lock_guard<std::mutex> held(lock_);
        for (slot& entry : slots_) {
            if (entry.node == node) {
                --entry.users;
                return;
            }
        }
    }

    // Keep `fd`, open on `node`, replacing the least recently used idle entry; closes it when all
    // are in use.
    void keep(pathNode* node, int fd) {
        slot* spare = nullptr;
        {
            const std::lock_guard<std::mutex> held(lock_);
            for (slot& entry : slots_) {
                if (entry.users == 0 && (spare == nullptr || entry.lastUse < spare->lastUse)) {
                    spare = &entry;
                }
            }
            if (spare != nullptr) {
                std::swap(spare->node, node);
                std::swap(spare->fd, fd);
                spare->lastUse = ++clock_;
            }
        }
        if (node != nullptr) {
            close(fd);
            releaseNode(node);
        }
    }

private:
    struct slot {
        pathNode* node = nullptr;
        int fd = -1;
        unsigned users = 0;
        std::uint64_t lastUse = 0;
    };
    std::mutex lock_;
    std::vector<slot> slots_;
    std::uint64_t clock_ = 0;
};

class parallelWalk {
public:
    parallelWalk(const std::string& root, scanProgress& progress, const descriptorBudget& budget)
        : root_(root),
          progress_(progress),
          budget_(budget),
          queues_(budget.threads),
          cache_(budget.cachedDirectories),
          tallies_(budget.threads),
          buffers_(budget.threads) {}
    ~parallelWalk() {
        if (rootFd_ >= 0) {
            close(rootFd_);
        }
    }
    parallelWalk(const parallelWalk&) = delete;
    parallelWalk& operator=(const parallelWalk&) = delete;

    result<void> run(scanTally& tally) {
        struct stat status {};
        if (fstatat(AT_FDCWD, root_.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return std::unexpected(failureAt("lstat", {}, errno));
        }
        if (!S_ISDIR(status.st_mode)) {
            return {};
        }
        rootFd_ = openat(AT_FDCWD, root_.c_str(), k_openDirectoryFlags);
        if (rootFd_ < 0) {
            return std::unexpected(failureAt("open", {}, errno));
        }
        for (auto& buffer : buffers_) {
            buffer = std::make_unique<char[]>(k_listingBufferBytes);
        }
        queues_.push(0, scanItem{makeRootNode(), nullptr});
        const std::function<void()> tick = [this] { drawProgress(progress_, counts_); };
        queues_.run([this](std::size_t self, scanItem item) { work(self, item); },
                    progress_.enabled ? tick : std::function<void()>());
        if (failures_.any()) {
            return std::unexpected(failures_.failure());
        }
        mergeTallies(tallies_, largest_, tally);
        return {};
    }

private:
    void work(std::size_t self, const scanItem& item) {
        if (item.listing != nullptr) {
            continueListing(self, item.listing);
        } else {
            readDirectory(self, item.node);
        }
        shareCounts(tallies_[self], counts_);
    }

    void readDirectory(std::size_t self, pathNode* node) {
        if (failures_.passes(node)) {
            releaseNode(node);
            return;
        }
        const int fd = openDirectory(node);
        if (fd < 0) {
            releaseNode(node);
            return;
        }
        char* const buffer = buffers_[self].get();
        for (unsigned read = 0;; ++read) {
            const ssize_t got = readNames(fd, buffer);
            if (got < 0) {
                failures_.offer(componentsOf(node), failureAt("read", node, errno));
                break;
            }
            if (got == 0) {
                break;
            }
            // A directory that takes more than one read is shared from here on.
            if (read > 0 && shareListing()) {
                auto* listing = new sharedListing{fd, node, {2}};
                queues_.push(self, scanItem{nullptr, listing}, true);
                examine(self, node, fd, buffer, static_cast<std::size_t>(got));
                releaseListing(listing);
                return;
            }
            examine(self, node, fd, buffer, static_cast<std::size_t>(got));
        }
        cache_.keep(node, fd);
    }

    void continueListing(std::size_t self, sharedListing* listing) {
        if (failures_.passes(listing->node)) {
            releaseListing(listing);
            return;
        }
        char* const buffer = buffers_[self].get();
        const ssize_t got = readNames(listing->fd, buffer);
        if (got < 0) {
            failures_.offer(componentsOf(listing->node), failureAt("read", listing->node, errno));
        }
        if (got <= 0) {
            releaseListing(listing);
            return;
        }
        listing->holders.fetch_add(1, std::memory_order_relaxed);
        queues_.push(self, scanItem{nullptr, listing}, true);
        examine(self, listing->node, listing->fd, buffer, static_cast<std::size_t>(got));
        releaseListing(listing);
    }

    bool shareListing() {
        std::size_t open = sharedOpen_.load(std::memory_order_relaxed);
        while (open < budget_.sharedListings) {
            if (sharedOpen_.compare_exchange_weak(open, open + 1, std::memory_order_relaxed)) {
                return true;
            }
        }
        return false;
    }

    void releaseListing(sharedListing* listing) {
        if (listing->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            close(listing->fd);
            releaseNode(listing->node);
            delete listing;
            sharedOpen_.fetch_sub(1, std::memory_order_relaxed);
        }
    }

    static ssize_t readNames(int fd, char* buffer) {
        for (;;) {
            const ssize_t got = getdents64(fd, buffer, k_listingBufferBytes);
            if (got >= 0 || errno != EINTR) {
                return got;
            }
        }
    }

    void examine(std::size_t self, pathNode* node, int fd, const char* buffer, std::size_t length) {
        threadTally& own = tallies_[self];
        unsigned sinceShare = 0;
        for (std::size_t at = 0; at < length;) {
            unsigned short recordLength = 0;
            std::memcpy(&recordLength, buffer + at + offsetof(dirent64, d_reclen), sizeof recordLength);
            auto type = static_cast<unsigned char>(buffer[at + offsetof(dirent64, d_type)]);
            const char* name = buffer + at + offsetof(dirent64, d_name);
            at += recordLength;
            if (isDotOrDotDot(name)) {
                continue;
            }
            if (++sinceShare == k_entriesPerShare) {
                sinceShare = 0;
                shareCounts(own, counts_);
            }
            if (self == 0 && progress_.enabled && ++sinceProgressCheck_ == k_entriesPerProgressCheck) {
                sinceProgressCheck_ = 0;
                drawProgress(progress_, counts_);
            }
            if (type == DT_REG || type == DT_UNKNOWN) {
                struct stat status {};
                if (fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                    const int cause = errno;
                    failures_.offer(componentsOf(node, name), failureAt("lstat", node, cause, name));
                    continue;
                }
                if (S_ISREG(status.st_mode)) {
                    countScannedFile(own, largest_, node, name, status.st_size, '/');
                    continue;
                }
                type = S_ISDIR(status.st_mode) ? DT_DIR : DT_UNKNOWN;
            }
            if (type == DT_DIR) {
                queues_.push(self, scanItem{makeChildNode(node, name), nullptr});
            }
        }
    }

    // Open `node` from the nearest directory held open above it, one name at a time without
    // following links, so no path is ever longer than one name; -1 after recording the failure.
    int openDirectory(const pathNode* node) {
        if (node->parent == nullptr) {
            const int fd = openat(rootFd_, ".", k_openDirectoryFlags);
            if (fd < 0) {
                failures_.offer({}, failureAt("open", node, errno));
            }
            return fd;
        }
        const auto [cached, cachedFd] = cache_.nearest(node);
        std::vector<const pathNode*> below;
        for (const pathNode* at = node; at != cached && at->parent != nullptr; at = at->parent) {
            below.push_back(at);
        }
        int from = cached != nullptr ? cachedFd : rootFd_;
        bool ownsFrom = false;
        int fd = -1;
        for (const pathNode* step : std::ranges::reverse_view(below)) {
            fd = openat(from, step->name.c_str(), k_openDirectoryFlags);
            const int cause = errno;
            if (ownsFrom) {
                close(from);
            }
            if (fd < 0) {
                failures_.offer(componentsOf(step), failureAt("open", step, cause));
                break;
            }
            from = fd;
            ownsFrom = true;
        }
        if (cached != nullptr) {
            cache_.put(cached);
        }
        return fd;
    }

    error failureAt(std::string_view operation, const pathNode* node, int cause, std::string_view last = {}) const {
        std::string path = root_;
        const std::string relative = node != nullptr ? relativePathOf(node, last, '/') : std::string();
        if (!relative.empty()) {
            if (path.back() != '/') {
                path += '/';
            }
            path += relative;
        }
        return systemError(cause, std::string(operation) + " " + path);
    }

    const std::string& root_;
    scanProgress& progress_;
    descriptorBudget budget_;
    workStealing<scanItem> queues_;
    directoryCache cache_;
    firstFailure failures_;
    scanCounts counts_;
    std::vector<threadTally> tallies_;
    sharedLargest largest_;
    std::vector<std::unique_ptr<char[]>> buffers_;
    std::atomic<std::size_t> sharedOpen_{0};
    int rootFd_ = -1;
    unsigned sinceProgressCheck_ = 0;
};

}  // namespace

std::size_t scanThreadCount() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return scanThreadsFor(1);
    }
    return scanThreadsFor(static_cast<std::size_t>(CPU_COUNT(&allowed)));
}

result<void> walkFolder(const std::string& root, scanTally& tally, scanProgress& progress, std::size_t threads) {
    parallelWalk walk(root, progress, budgetFor(threads));
    return walk.run(tally);
}

}  // namespace kelvora
