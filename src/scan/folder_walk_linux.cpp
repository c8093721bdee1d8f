#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "scan/descriptor_budget_linux.h"
#include "scan/disk_reads_linux.h"
#include "scan/folder_holds_linux.h"
#include "scan/folder_walk.h"
#include "scan/scan_paths.h"
#include "scan/scan_shared.h"
#include "scan/work_stealing.h"

// How the walk reaches the folders it reads, with few descriptors and a bounded number of opens.
//
// Each thread reads one folder at a time and keeps two of its own descriptors between items: `Here`,
// the folder it read last, and `Above`, the folder it opened `Here` from. A folder's subfolders are
// queued as items holding the folder's link (folder_holds_linux.h). While the budget has room, the
// link keeps the folder open, and any thread opens a queued subfolder by one name from it; the
// descriptor closes with the link's last hold. Past the budget the link holds no descriptor, and its
// items are queued for the thread that read the folder alone. That thread takes all its items newest
// first, so the parent of each of its own items is then `Here`, `Above` or an ancestor of `Above`:
// it climbs from `Above` by "..", one open a level, and checks by the folder's file handle that it
// arrived at the folder it left (".." is never a link), wherever that folder is now. Any other folder,
// even one given the inode number the folder had, fails the check, as does every folder where the
// file system gives no handle: the folder is then opened by its names from the root, as a walk by
// paths would meet it, and what the climb reached is never read.
//
// Why the opens stay linear: every item costs one open, and a climb goes up no further than the same
// thread came down since it last took an item from another thread, which is at most one level per
// item it took. Why the descriptors stay bounded: a thread holds at most three of its own at once
// (`Above`, `Here` and the one it opens), or two when the limit allows no more; open links never
// outnumber the budget's slots; the root stays open.
//
// An allocation failure (std::bad_alloc) inside an item ends that item; every later item is dropped
// unread, and the walk fails as out of memory.
//
// Every name is looked up below a descriptor the walk holds, never below a working folder: the walk changes no
// state of the process it does not own. Once a thread finds it reads from the disk, the threads held
// back for that start (scanThreadsWaitingOnDisk): each waits on one read at a time.

namespace kelvora {
namespace {

constexpr std::size_t k_listingBufferBytes = 64 * 1024;

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Call `visit(name, type)` for each entry but "." and ".." of the `length` bytes of a listing in `buffer`.
template <typename Visit>
void forEachEntry(const char* buffer, std::size_t length, const Visit& visit) {
    for (std::size_t at = 0; at < length;) {
        unsigned short recordLength = 0;
        std::memcpy(&recordLength, buffer + at + offsetof(dirent64, d_reclen), sizeof recordLength);
        const auto type = static_cast<unsigned char>(buffer[at + offsetof(dirent64, d_type)]);
        const char* name = buffer + at + offsetof(dirent64, d_name);
        at += recordLength;
        if (!isDotOrDotDot(name)) {
            visit(name, type);
        }
    }
}

// A folder whose names are read by several threads in turn, one listing buffer each, so that one huge
// folder keeps every thread busy. It holds the folder's link, which stays open while it is read.
// A folder whose listing takes more than one read is shared, with one protocol: exactly one item for the
// listing is queued or held at any time, the token. The thread that holds it reads the next names; while few
// copies of names wait for a thread, it queues a copy of them for any thread to examine and reads on itself,
// as reading the listing is the one part no two threads can share. Otherwise it queues the token again and
// only then examines what it read, so another thread reads on meanwhile. The shared
// descriptor's file position carries the place in the listing; as only the token's holder reads, no two reads
// of one listing ever overlap, and none is repeated or skipped. The listing ends with a read that gives nothing
// (or fails): then the token is not queued again.
struct sharedListing {
    linkHold Link;
    std::atomic<unsigned> Holders{1};
    std::atomic<std::size_t>* Open = nullptr;
};

void releaseListing(sharedListing* listing) {
    if (listing->Holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        listing->Open->fetch_sub(1, std::memory_order_relaxed);
        delete listing;
    }
}

using listingHold = held<sharedListing, releaseListing>;

// A folder to open and read below its parent's link, the rest of a shared listing (its token), or a copy of
// names read from a shared listing, to examine.
struct scanItem {
    nodeHold Node;
    linkHold Parent;
    listingHold Listing;
    std::unique_ptr<char[]> Names;
    std::size_t NamesLength = 0;
};

// The folders a thread holds between items.
struct position {
    folderHold Above;
    folderHold Here;
};

// What one thread keeps between items; only that thread touches it while the walk runs. A cache line of its
// own, as the thread writes it for every entry.
struct alignas(64) threadHoldings {
    position At;
    std::vector<scanItem> Found;
    std::unique_ptr<char[]> Buffer;
    diskReadDetector Disk;
};

class parallelWalk {
public:
    parallelWalk(const std::string& root, const scanWatcher& watch, const descriptorBudget& budget, std::size_t threads)
        : m_root(root),
          m_watch(watch),
          m_budget(budget),
          m_firstThreads(std::min(threads, budget.Threads)),
          m_scheduler(budget.Threads, m_firstThreads),
          m_tallies(budget.Threads),
          m_holdings(budget.Threads) {}
    parallelWalk(const parallelWalk&) = delete;
    parallelWalk& operator=(const parallelWalk&) = delete;

    result<void> run(scanTally& tally) {
        struct stat status {};
        if (fstatat(AT_FDCWD, m_root.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return std::unexpected(failureAt("lstat", {}, errno));
        }
        if (!S_ISDIR(status.st_mode)) {
            return {};
        }
        nodeHold rootNode(makeRootNode());
        const int rootFd = openat(AT_FDCWD, m_root.c_str(), k_openFolderFlags);
        if (rootFd < 0) {
            return std::unexpected(failureAt("open", {}, errno));
        }
        // The root's link owns its descriptor from here on; until it exists, memory that runs out must not
        // leave the descriptor open.
        try {
            m_rootLink = linkHold(makeOpenLink(rootNode.get(), rootFd, nullptr));
        } catch (const std::bad_alloc&) {
            close(rootFd);
            throw;
        }
        m_rootFd = rootFd;
        for (threadHoldings& own : m_holdings) {
            own.Buffer = std::make_unique_for_overwrite<char[]>(k_listingBufferBytes);
        }
        m_scheduler.push(0, scanItem{std::move(rootNode), {}, {}, {}, 0});
        const std::function<void()> tick = progressTick(m_watch, m_counts);
        m_scheduler.run([this](std::size_t self, scanItem item) noexcept { work(self, std::move(item)); },
                        tick ? std::function<void()>([this, &tick]() noexcept { guarded(tick); }) : tick);
        m_holdings.clear();
        m_rootLink = {};
        return finishScan(m_outOfMemory.load(std::memory_order_relaxed), m_failures, m_tallies, m_largest, tally);
    }

private:
    template <typename Step>
    void guarded(const Step& step) {
        try {
            step();
        } catch (const std::bad_alloc&) {
            m_outOfMemory.store(true, std::memory_order_relaxed);
        }
    }

    // Runs on any thread; throws nothing. After an allocation failure the items are only released.
    void work(std::size_t self, scanItem item) noexcept {
        if (m_outOfMemory.load(std::memory_order_relaxed)) {
            return;
        }
        if (!m_holdings[self].Disk.started()) {
            m_holdings[self].Disk.start();
        }
        guarded([&] {
            if (item.Names) {
                examineCopy(self, std::move(item));
            } else if (item.Listing) {
                continueListing(self, std::move(item.Listing));
            } else {
                readFolder(self, std::move(item));
            }
            m_pacing.itemDone(m_tallies[self]);
        });
    }

    void readFolder(std::size_t self, scanItem item) {
        folderLink* const parent = item.Parent.get();
        if (parent != nullptr ? m_failures.comesBeforeChild(parent->Node, item.Node.get()->Name, parent->Pruning)
                              : m_failures.comesBefore(item.Node.get())) {
            return;
        }
        position& at = m_holdings[self].At;
        if (item.Parent) {
            if (!reach(self, at, item)) {
                return;
            }
        } else {
            at.Above = {};
            at.Here = folderHold(std::move(item.Node), linkHold(holdLink(m_rootLink.get())));
        }
        listFolder(self, at.Here);
    }

    // Open the folder of `item` and make it `at.Here`, the folder it was opened from `at.Above`.
    // False after recording the failure; `at` then still holds what later items need.
    bool reach(std::size_t self, position& at, scanItem& item) {
        folderLink* parent = item.Parent.get();
        const char* name = item.Node.get()->Name.c_str();
        if (parent->FD.load(std::memory_order_acquire) >= 0) {
            // Any thread may open below an open link. The two held are kept until the open succeeds:
            // when it fails, `Above` is still a folder climbs can start from.
            if (m_budget.PerThread < 3) {
                at = {};
            }
            const int fd = openFolder(parent->FD.load(std::memory_order_acquire), name, &at);
            if (fd < 0) {
                recordFailure("open", item.Node.get(), errno);
                return false;
            }
            at.Above = folderHold(nodeHold(holdNode(parent->Node)), std::move(item.Parent));
            at.Here = folderHold(std::move(item.Node), fd);
            return true;
        }
        if (at.Here.node() == parent->Node) {
            return reachBelowHere(self, at, item);
        }
        if (at.Above.node() != parent->Node) {
            folderHold start = at.Above ? std::move(at.Above) : std::move(at.Here);
            at = {};
            at.Above = climbTo(std::move(start), item.Parent);
            if (!at.Above) {
                return false;
            }
            publish(self, at.Above);
        }
        at.Here = {};
        const int fd = openFolder(at.Above.fd(), name, &at);
        if (fd < 0) {
            recordFailure("open", item.Node.get(), errno);
            return false;
        }
        at.Here = folderHold(std::move(item.Node), fd);
        return true;
    }

    // Open a subfolder of `at.Here`, which then becomes `at.Above`. `Here` may turn out not to be
    // searchable, so the old `Above` is dropped only once a name below `Here` was looked up.
    bool reachBelowHere(std::size_t self, position& at, scanItem& item) {
        const char* name = item.Node.get()->Name.c_str();
        if (m_budget.PerThread < 3 && at.Above.ownsDescriptor()) {
            struct stat status {};
            if (fstatat(at.Here.fd(), name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
                at.Above = {};
            }
        }
        const int fd = openFolder(at.Here.fd(), name, &at);
        if (fd < 0) {
            recordFailure("open", item.Node.get(), errno);
            return false;
        }
        at.Above = std::move(at.Here);
        at.Here = folderHold(std::move(item.Node), fd);
        publish(self, at.Above);
        return true;
    }

    // Climb from `from` to the folder of `target`, an ancestor of it, and check that the climb arrived
    // there; else open that folder by its names from the root. Empty after recording the failure.
    // `from` is let go once the first step is open, so a climb holds two descriptors at most.
    folderHold climbTo(folderHold from, const linkHold& target) {
        folderLink* const link = target.get();
        int climbed = -1;
        if (from && from.node()->Depth > link->Node->Depth) {
            climbed = from.fd();
            for (std::uint32_t steps = from.node()->Depth - link->Node->Depth; steps > 0 && climbed >= 0; --steps) {
                const int up = openFolder(climbed, "..", nullptr);
                if (from) {
                    from = {};
                } else {
                    close(climbed);
                }
                climbed = up;
            }
            if (climbed >= 0 && !sameFolder(climbed, *link)) {
                close(climbed);
                climbed = -1;
            }
        }
        from = {};
        if (climbed < 0) {
            climbed = openByNames(link->Node);
            if (climbed < 0) {
                return {};
            }
        }
        return folderHold(nodeHold(holdNode(link->Node)), climbed, linkHold(holdLink(link)));
    }

    // Open `node` name by name from the root, one name at a time without following links; -1 after
    // recording the failure.
    int openByNames(const pathNode* node) {
        if (node->Parent == nullptr) {
            const int fd = openFolder(m_rootFd, ".", nullptr);
            if (fd < 0) {
                recordFailure("open", node, errno);
            }
            return fd;
        }
        int from = m_rootFd;
        for (const pathNode* step : pathFromRoot(node)) {
            const int fd = openFolder(from, step->Name.c_str(), nullptr);
            const int cause = errno;
            if (from != m_rootFd) {
                close(from);
            }
            if (fd < 0) {
                recordFailure("open", step, cause);
                return -1;
            }
            from = fd;
        }
        return from;
    }

    // Open the folder `name` below `folder`. EMFILE there means the process holds more descriptors than the budget
    // counted on, as when some were opened meanwhile: the budget is full from then on, so no link opens any more and
    // those open close with their last holds, and the thread lets go of the folders it holds for later items (all
    // but `folder`) and tries once more. Only then is EMFILE the walk's failure.
    int openFolder(int folder, const char* name, position* at) {
        const int fd = openat(folder, name, k_openFolderFlags);
        if (fd >= 0 || errno != EMFILE) {
            return fd;
        }
        m_budgetFull.store(true, std::memory_order_relaxed);
        if (at != nullptr) {
            if (at->Above && at->Above.fd() != folder) {
                at->Above = {};
            }
            if (at->Here && at->Here.fd() != folder) {
                at->Here = {};
            }
        }
        return openat(folder, name, k_openFolderFlags);
    }

    bool takeLinkSlot() {
        return !m_budgetFull.load(std::memory_order_relaxed) && takeSlot(m_linksOpen, m_budget.Links);
    }

    // Let every thread open below the folder `hold` holds as its own, when the budget has a slot.
    void publish(std::size_t self, folderHold& hold) {
        if (!hold.ownsDescriptor() || !takeLinkSlot()) {
            return;
        }
        folderLink* link = hold.link();
        hold.openLink(&m_linksOpen);
        if (link == nullptr) {
            return;
        }
        m_scheduler.share(self, [link](const scanItem& queued) { return queued.Parent.get() == link; });
    }

    // The link of the folder `hold` holds, made at its first subfolder: open while the budget has room.
    folderLink* linkOf(folderHold& hold) {
        if (hold.link() == nullptr) {
            if (takeLinkSlot()) {
                hold.openLink(&m_linksOpen);
            } else {
                hold.closedLink(&m_linksOpen);
            }
        }
        return hold.link();
    }

    void listFolder(std::size_t self, folderHold& here) {
        char* const buffer = m_holdings[self].Buffer.get();
        for (unsigned read = 0;; ++read) {
            const ssize_t got = readNames(here, buffer);
            if (got <= 0) {
                return;
            }
            // A folder whose listing takes more than one read, or likely will, is shared from here on.
            if ((read > 0 || static_cast<std::size_t>(got) > k_listingBufferBytes / 2) && startSharing(self, here)) {
                holdToken(self, listingHold(new sharedListing{linkHold(holdLink(here.link())), {1}, &m_sharedOpen}),
                          here, buffer, got);
                return;
            }
            examine(self, here, buffer, static_cast<std::size_t>(got));
        }
    }

    bool startSharing(std::size_t self, folderHold& here) {
        if (m_budgetFull.load(std::memory_order_relaxed) || !takeSlot(m_sharedOpen, m_budget.SharedListings)) {
            return false;
        }
        if (here.ownsDescriptor()) {
            publish(self, here);
        }
        if (here.ownsDescriptor() || here.link() == nullptr) {
            m_sharedOpen.fetch_sub(1, std::memory_order_relaxed);
            return false;
        }
        return true;
    }

    void continueListing(std::size_t self, listingHold listing) {
        folderHold folder(nodeHold(holdNode(listing.get()->Link.get()->Node)),
                          linkHold(holdLink(listing.get()->Link.get())));
        if (m_failures.comesBefore(folder.node())) {
            return;
        }
        char* const buffer = m_holdings[self].Buffer.get();
        const ssize_t got = readNames(folder, buffer);
        if (got > 0) {
            holdToken(self, std::move(listing), folder, buffer, got);
        }
    }

    // Go on as the holder of the token of `listing`, the listing of `folder`, having read `got` bytes of names
    // into `buffer`.
    void holdToken(std::size_t self, listingHold listing, folderHold& folder, char* buffer, ssize_t got) {
        while (handOffCopy(self, listing, buffer, static_cast<std::size_t>(got))) {
            got = readNames(folder, buffer);
            if (got <= 0) {
                return;
            }
        }
        listing.get()->Holders.fetch_add(1, std::memory_order_relaxed);
        m_scheduler.push(self, scanItem{{}, {}, listingHold(listing.get()), {}, 0}, handOut::now);
        examine(self, folder, buffer, static_cast<std::size_t>(got));
    }

    // Queue a copy of the `length` bytes of names in `buffer` for any thread to examine, unless as many copies
    // as threads run still wait for one: then the threads fall behind the reading (as where the status of each file
    // is read from the disk), and the caller examines the names itself. Reading on ahead keeps the disk busy
    // with the listing and the files at once; the bound keeps the copies to a few listing buffers.
    bool handOffCopy(std::size_t self, listingHold& listing, const char* buffer, std::size_t length) {
        const std::size_t running = m_onDisk.load(std::memory_order_relaxed) ? m_budget.Threads : m_firstThreads;
        if (m_copiesWaiting.load(std::memory_order_relaxed) >= running) {
            return false;
        }
        auto names = std::make_unique_for_overwrite<char[]>(length);
        std::memcpy(names.get(), buffer, length);
        listing.get()->Holders.fetch_add(1, std::memory_order_relaxed);
        m_copiesWaiting.fetch_add(1, std::memory_order_relaxed);
        try {
            m_scheduler.push(self, scanItem{{}, {}, listingHold(listing.get()), std::move(names), length},
                             handOut::now);
        } catch (const std::bad_alloc&) {
            m_copiesWaiting.fetch_sub(1, std::memory_order_relaxed);
            throw;
        }
        return true;
    }

    void examineCopy(std::size_t self, scanItem item) {
        m_copiesWaiting.fetch_sub(1, std::memory_order_relaxed);
        folderLink* const link = item.Listing.get()->Link.get();
        folderHold folder(nodeHold(holdNode(link->Node)), linkHold(holdLink(link)));
        if (!m_failures.comesBefore(folder.node())) {
            examine(self, folder, item.Names.get(), item.NamesLength);
        }
    }

    // Read the next names of `folder` into `buffer`: the bytes read, 0 at the listing's end, or -1 after recording
    // the failure.
    ssize_t readNames(folderHold& folder, char* buffer) {
        for (;;) {
            const ssize_t got = getdents64(folder.fd(), buffer, k_listingBufferBytes);
            if (got >= 0) {
                return got;
            }
            if (errno != EINTR) {
                recordFailure("read", folder.node(), errno);
                return -1;
            }
        }
    }

    // Queue the subfolders among the names in `buffer`, then count the files: the other threads open the
    // subfolders while this one reads the status of each file, so the walk spreads as soon as a folder is
    // listed, not once its files are counted. Names of unknown type are read as files are, and queued once
    // known to be folders.
    void examine(std::size_t self, folderHold& folder, const char* buffer, std::size_t length) {
        threadTally& own = m_tallies[self];
        pathNode* const node = folder.node();
        const int fd = folder.fd();
        // Where the failure held stands to this folder, so that the failures of its entries compare by name.
        failureMemo failing;
        std::vector<scanItem>& found = m_holdings[self].Found;
        found.clear();
        unsigned sinceShare = 0;
        forEachEntry(buffer, length, [&](const char* name, unsigned char type) {
            if (type == DT_DIR) {
                m_pacing.entryListed(self, own, sinceShare);
                lookForDiskReads(self);
                keepSubfolder(found, folder, name);
            }
        });
        queueFound(self, folder, found);
        forEachEntry(buffer, length, [&](const char* name, unsigned char type) {
            if (type == DT_DIR) {
                return;
            }
            m_pacing.entryListed(self, own, sinceShare);
            lookForDiskReads(self);
            if (type != DT_REG && type != DT_UNKNOWN) {
                return;
            }
            struct stat status {};
            if (fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                const int cause = errno;
                m_failures.offerEntry(node, name, failing,
                                      [this, cause](const pathNode* folderNode, std::string_view last) {
                                          return failureAt("lstat", folderNode, cause, last);
                                      });
            } else if (S_ISREG(status.st_mode)) {
                countScannedFile(own, m_largest, node, name, status.st_size, '/');
            } else if (S_ISDIR(status.st_mode)) {
                keepSubfolder(found, folder, name);
            }
        });
        queueFound(self, folder, found);
    }

    void keepSubfolder(std::vector<scanItem>& found, folderHold& folder, const char* name) {
        folderLink* const link = linkOf(folder);
        found.push_back(scanItem{nodeHold(makeChildNode(folder.node(), name)), linkHold(holdLink(link)), {}, {}, 0});
    }

    // Queue the subfolders of `folder` kept in `found`: for any thread while its link is open, else for this
    // thread alone, which alone can climb back to it.
    void queueFound(std::size_t self, folderHold& folder, std::vector<scanItem>& found) {
        if (found.empty()) {
            return;
        }
        const bool open = folder.link()->FD.load(std::memory_order_relaxed) >= 0;
        m_scheduler.push(self, found, open ? handOut::whenMore : handOut::ownerOnly);
    }

    // A thread waits on one read from the disk at a time, so a tree read from the disk goes as fast as reads are
    // in flight: once a thread finds it reads from the disk, the threads held back for that start.
    void lookForDiskReads(std::size_t self) {
        diskReadDetector& disk = m_holdings[self].Disk;
        if (disk.lookDue() && !m_onDisk.load(std::memory_order_relaxed) && disk.readsFromDisk() &&
            !m_onDisk.exchange(true)) {
            m_scheduler.startAll();
        }
    }

    // Keep the failure of `operation` on `node` if a serial walk meets it first.
    void recordFailure(std::string_view operation, const pathNode* node, int cause) {
        m_failures.offer(node, {}, failureAt(operation, node, cause));
    }

    error failureAt(std::string_view operation, const pathNode* node, int cause, std::string_view last = {}) const {
        return systemError(cause, std::string(operation) + " " + absolutePathOf(m_root, node, last, '/'));
    }

    const std::string& m_root;
    const scanWatcher& m_watch;
    descriptorBudget m_budget;
    // The threads the walk starts with; all of the budget's run once it reads from the disk.
    std::size_t m_firstThreads;
    workStealing<scanItem> m_scheduler;
    firstFailure m_failures;
    scanCounts m_counts;
    scanPacing m_pacing{m_watch, m_counts};
    std::vector<threadTally> m_tallies;
    sharedLargest m_largest;
    std::vector<threadHoldings> m_holdings;
    linkHold m_rootLink;
    std::atomic<std::size_t> m_linksOpen{0};
    std::atomic<std::size_t> m_sharedOpen{0};
    std::atomic<std::size_t> m_copiesWaiting{0};
    std::atomic<bool> m_onDisk{false};
    // Set once an open met EMFILE: no link opens from then on.
    std::atomic<bool> m_budgetFull{false};
    std::atomic<bool> m_outOfMemory{false};
    int m_rootFd = -1;
};

}  // namespace

std::size_t defaultScanThreads() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return scanThreadsForCPUs(1);
    }
    return scanThreadsForCPUs(static_cast<std::size_t>(CPU_COUNT(&allowed)));
}

result<void> walkFolder(const std::string& root, scanTally& tally, const scanWatcher& watch, std::size_t threads) {
    // The C library gives each thread that meets another in the allocator a heap of its own, each reserving 64 MB
    // of address space; where the address space is limited, one it cannot reserve makes every allocation of that
    // thread a mapping of its own, until none is left. The walk's threads allocate a few blocks a folder, so they
    // share the one heap: made here, on the thread that called the walk, before any helper starts.
    mallopt(M_ARENA_MAX, 1);
    try {
        parallelWalk walk(root, watch, budgetFor(freeDescriptors(), scanThreadsWaitingOnDisk(threads)), threads);
        return walk.run(tally);
    } catch (const std::bad_alloc&) {
        return std::unexpected(makeError("out of memory"));
    }
}

}  // namespace kelvora
