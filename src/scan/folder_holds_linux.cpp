/*
 * Counts the holds on folder links and moves a folder's descriptor from the one thread that owns
 * it to a link that others can open from. A folderHold may own a descriptor; openLink hands it to
 * the link, whose last release closes it, gives back the slot and drops the node. A closed link
 * keeps only an identity, against which sameFolder checks a folder reached again.
 */
#include "scan/folder_holds_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace kelvora {

folderLink* makeOpenLink(pathNode* node, int fd, std::atomic<std::size_t>* slots) {
    auto* link = new folderLink;
    link->Node = holdNode(node);
    link->FD.store(fd, std::memory_order_relaxed);
    link->Slots = slots;
    return link;
}

folderIdentity identityOf(int fd) {
    folderIdentity identity;
    alignas(file_handle) unsigned char storage[sizeof(file_handle) + folderIdentity::k_mostHandleBytes] = {};
    auto* const handle = reinterpret_cast<file_handle*>(storage);
    // The kernel reads this as the room behind the header and writes back the length used, so it
    // must be set before the call.
    handle->handle_bytes = folderIdentity::k_mostHandleBytes;
    int mount = 0;
    if (name_to_handle_at(fd, "", handle, &mount, AT_EMPTY_PATH) != 0 ||
        handle->handle_bytes > folderIdentity::k_mostHandleBytes) {
        return identity;
    }
    identity.Known = true;
    identity.Length = static_cast<std::uint8_t>(handle->handle_bytes);
    identity.Type = handle->handle_type;
    identity.Mount = mount;
    std::memcpy(identity.Handle, storage + sizeof(file_handle), identity.Length);
    return identity;
}

bool sameIdentity(const folderIdentity& one, const folderIdentity& other) {
    return one.Known && other.Known && one.Length == other.Length && one.Type == other.Type &&
           one.Mount == other.Mount && std::memcmp(one.Handle, other.Handle, one.Length) == 0;
}

folderLink* makeClosedLink(pathNode* node, int fd, std::atomic<std::size_t>* slots) {
    const folderIdentity identity = identityOf(fd);
    auto* link = new folderLink;
    link->Node = holdNode(node);
    link->Identity = identity;
    link->Slots = slots;
    return link;
}

folderLink* holdLink(folderLink* link) {
    link->Holders.fetch_add(1, std::memory_order_relaxed);
    return link;
}

void releaseLink(folderLink* link) {
    if (link->Holders.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return;
    }
    // Relaxed is enough: the acq_rel decrement to zero already makes an earlier holder's store of
    // `FD` visible here. A link that never opened still has -1 and gives back no slot.
    const int fd = link->FD.load(std::memory_order_relaxed);
    if (fd >= 0) {
        close(fd);
        if (link->Slots != nullptr) {
            link->Slots->fetch_sub(1, std::memory_order_relaxed);
        }
    }
    releaseNode(link->Node);
    delete link;
}

bool takeSlot(std::atomic<std::size_t>& slots, std::size_t limit) {
    std::size_t taken = slots.load(std::memory_order_relaxed);
    while (taken < limit) {
        // A failed exchange reloads `taken`, so the limit is checked again: with 3 of 4 taken, two
        // racing threads get one slot between them.
        if (slots.compare_exchange_weak(taken, taken + 1, std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

bool sameFolder(int fd, const folderLink& link) {
    return link.Identity.Known && sameIdentity(identityOf(fd), link.Identity);
}

std::vector<const pathNode*> pathFromRoot(const pathNode* node) {
    // Depth must be 1 just below the root: a node at depth 3 fills indexes 2, 1 and 0, and the
    // root itself gives an empty path.
    std::vector<const pathNode*> path(node->Depth);
    for (; node->Parent != nullptr; node = node->Parent) {
        path[node->Depth - 1] = node;
    }
    return path;
}

folderHold::folderHold(nodeHold node, int fd, linkHold link)
    : m_node(std::move(node)), m_link(std::move(link)), m_fd(fd) {}

folderHold::folderHold(nodeHold node, linkHold link) : m_node(std::move(node)), m_link(std::move(link)) {}

folderHold::~folderHold() { reset(); }

folderHold::folderHold(folderHold&& other) noexcept
    : m_node(std::move(other.m_node)), m_link(std::move(other.m_link)), m_fd(std::exchange(other.m_fd, -1)) {}

folderHold& folderHold::operator=(folderHold&& other) noexcept {
    if (this != &other) {
        reset();
        m_node = std::move(other.m_node);
        m_link = std::move(other.m_link);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

void folderHold::openLink(std::atomic<std::size_t>* slots) {
    if (m_link) {
        // A link made earlier keeps the `Slots` of its creation; `slots` is not used here.
        m_link.get()->FD.store(m_fd, std::memory_order_release);
    } else {
        m_link = linkHold(makeOpenLink(m_node.get(), m_fd, slots));
    }
    // The link closes the descriptor from now on; left in place, it would be closed again by
    // reset.
    m_fd = -1;
}

void folderHold::closedLink(std::atomic<std::size_t>* slots) {
    // `m_fd` stays set, so fd() still answers while the link's own `FD` is -1.
    m_link = linkHold(makeClosedLink(m_node.get(), m_fd, slots));
}

void folderHold::reset() {
    if (m_fd >= 0) {
        close(std::exchange(m_fd, -1));
    }
    m_link = {};
    m_node = {};
}

}  // namespace kelvora
