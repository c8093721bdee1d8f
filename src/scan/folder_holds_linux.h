#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "scan/scan_paths.h"

namespace kelvora {

// Every folder is opened by one name, or by "..", and never through a symbolic link.
inline constexpr int k_openFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One hold on a `T`, dropped by `release` when the hold ends; moves, never copies.
template <typename T, void (*release)(T*)>
class held {
public:
    held() = default;
    explicit held(T* value) : m_value(value) {}
    ~held() { reset(); }
    held(held&& other) noexcept : m_value(std::exchange(other.m_value, nullptr)) {}
    held& operator=(held&& other) noexcept {
        if (this != &other) {
            reset();
            m_value = std::exchange(other.m_value, nullptr);
        }
        return *this;
    }
    held(const held&) = delete;
    held& operator=(const held&) = delete;

    T* get() const { return m_value; }
    explicit operator bool() const { return m_value != nullptr; }

private:
    void reset() {
        if (m_value != nullptr) {
            release(std::exchange(m_value, nullptr));
        }
    }

    T* m_value = nullptr;
};

// One hold on a directory found by the scan.
using nodeHold = held<pathNode, releaseNode>;

// A folder whose subfolders are queued, held by their items. `FD` is open while any thread may open a
// queued subfolder by one name from it, and -1 while only the thread that read the folder can, by
// climbing back to it; `Device` and `Inode` then tell that a climb arrived at this folder. A link
// opens at most once and closes with its last hold, giving back its slot to `Slots` if it has one.
struct folderLink {
    pathNode* Node = nullptr;
    std::atomic<int> FD{-1};
    bool Known = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    std::atomic<std::size_t>* Slots = nullptr;
    std::atomic<std::uint32_t> Holders{1};
    // Whether the queued subfolders come after the first failure so far; see firstFailure.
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

// Tell whether `fd` is open on the folder `link` knows.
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

    nodeHold m_node;
    linkHold m_link;
    int m_fd = -1;
};

}  // namespace kelvora
