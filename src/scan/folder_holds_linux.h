#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "scan/held.h"
#include "scan/scan_paths.h"

namespace kelvora {

// Every folder is opened by one name, or by "..", and never through a symbolic link.
inline constexpr int k_openFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// What tells one folder from every other for as long as the file system lives: its file handle, which carries the
// inode's generation where a file system reuses inode numbers (ext4, xfs, btrfs, tmpfs), and its mount. A device
// and inode number name a folder only while it exists: `rmdir A; mkdir B` may give B the number A had.
struct folderIdentity {
    static constexpr std::size_t k_mostHandleBytes = 40;
    // False where the file system gives no handle, or one longer than kept: then nothing proves a folder is this
    // one.
    bool Known = false;
    std::uint8_t Length = 0;
    int Type = 0;
    int Mount = 0;
    unsigned char Handle[k_mostHandleBytes] = {};
};

// The identity of the folder `fd` is open on; not `Known` when the file system gives none.
folderIdentity identityOf(int fd);

// Tell whether both are known and name the same folder, byte for byte.
bool sameIdentity(const folderIdentity& one, const folderIdentity& other);

// A folder whose subfolders are queued, held by their items. `FD` is open while any thread may open a
// queued subfolder by one name from it, and -1 while only the thread that read the folder can, by
// climbing back to it; `Identity` then tells that a climb arrived at this folder. A link
// opens at most once and closes with its last hold, giving back its slot to `Slots` if it has one.
struct folderLink {
    // Fixed at creation, before any other thread sees the link.
    pathNode* Node = nullptr;
    // Stored once, with release, by the thread that opens the link; read with acquire by any thread that opens
    // below it, which so sees the descriptor's folder as it was opened.
    std::atomic<int> FD{-1};
    // Fixed at creation; read only by the thread that made a closed link, which alone climbs back to it.
    folderIdentity Identity;
    // Fixed at creation.
    std::atomic<std::size_t>* Slots = nullptr;
    // Any thread adds a hold (relaxed, it already holds one) or drops one (acq_rel, the last frees the link).
    std::atomic<std::uint32_t> Holders{1};
    // Whether the queued subfolders come after the first failure so far; only firstFailure, under its lock.
    failureMemo Pruning;
};

// A link with a hold on `node`, open on `fd`, which it closes at its end.
folderLink* makeOpenLink(pathNode* node, int fd, std::atomic<std::size_t>* slots);

// A closed link with a hold on `node`, knowing the folder `fd` is open on (which stays its caller's).
folderLink* makeClosedLink(pathNode* node, int fd, std::atomic<std::size_t>* slots);

// Add one hold on `link` and give it back.
folderLink* holdLink(folderLink* link);

// Drop one hold on `link`; the last closes and frees it.
void releaseLink(folderLink* link);

// One hold on a folder's link.
using linkHold = held<folderLink, releaseLink>;

// Take one of `limit` slots counted in `slots`; false when all are taken.
bool takeSlot(std::atomic<std::size_t>& slots, std::size_t limit);

// Tell whether `fd` is open on the folder `link` knows; false where that cannot be proven.
bool sameFolder(int fd, const folderLink& link);

// The folders from just below the root down to `node`.
std::vector<const pathNode*> pathFromRoot(const pathNode* node);

// A folder a thread holds: by a descriptor of its own, with the folder's link when it has one, or by
// a hold on the folder's open link. Only the thread that holds it uses it.
class folderHold {
public:
    folderHold() = default;
    folderHold(nodeHold node, int fd, linkHold link = {});
    folderHold(nodeHold node, linkHold link);
    ~folderHold();
    folderHold(folderHold&& other) noexcept;
    folderHold& operator=(folderHold&& other) noexcept;
    folderHold(const folderHold&) = delete;
    folderHold& operator=(const folderHold&) = delete;

    explicit operator bool() const { return m_node.get() != nullptr; }
    pathNode* node() const { return m_node.get(); }
    folderLink* link() const { return m_link.get(); }
    bool ownsDescriptor() const { return m_fd >= 0; }
    int fd() const { return m_fd >= 0 ? m_fd : m_link.get()->FD.load(std::memory_order_acquire); }

    // Give the descriptor of its own to the folder's link, which opens: its closed link, or a new one
    // counted in `slots`, whose slot the caller has taken.
    void openLink(std::atomic<std::size_t>* slots);

    // Make the folder a closed link, kept beside the descriptor of its own.
    void closedLink(std::atomic<std::size_t>* slots);

private:
    void reset();

    // The folder's node, shared with every item below it; its fields are fixed before any other thread sees it.
    nodeHold m_node;
    // The folder's link, shared with its queued subfolders: its `FD` is read with acquire, as the link says.
    linkHold m_link;
    // A descriptor of its own, which no other thread sees until `openLink` stores it in the link with release.
    int m_fd = -1;
};

}  // namespace kelvora
