/*
 * Directories are counted nodes linked from child to parent, and paths are rebuilt from those
 * links when needed. The failure keeper holds one failure at a time and replaces it only with one
 * a serial walk meets earlier. Each replacement raises `m_generation`, which makes the memos of
 * running listings compare their folder again; while no failure is held, queries return without
 * taking the lock.
 */
#include "scan/scan_paths.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/text.h"

namespace kelvora {

pathNode* makeRootNode() { return new pathNode; }

pathNode* makeChildNode(pathNode* parent, std::string_view name) {
    auto node = std::make_unique<pathNode>();
    node->Name = name;
    node->Depth = parent->Depth + 1;
    // Taken last: if copying the name throws, the unique_ptr frees the node but would not give
    // back a hold on the parent.
    node->Parent = holdNode(parent);
    return node.release();
}

pathNode* holdNode(pathNode* node) {
    node->Holders.fetch_add(1, std::memory_order_relaxed);
    return node;
}

void releaseNode(pathNode* node) {
    // Acquire-release lets the thread that drops the last hold see the others' writes before it
    // deletes. The loop then drops the hold the deleted node had on its parent.
    while (node != nullptr && node->Holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        pathNode* parent = node->Parent;
        delete node;
        node = parent;
    }
}

// The views point into the nodes' names and `last`, so they are valid only while those live.
// Filled from the back: at depth 2 with a `last`, slots 2, 1 and 0 are written in that order.
std::vector<std::string_view> componentsOf(const pathNode* node, std::string_view last) {
    std::vector<std::string_view> parts(node->Depth + (last.empty() ? 0 : 1));
    std::size_t at = node->Depth;
    if (!last.empty()) {
        parts.back() = last;
    }
    for (; node->Parent != nullptr; node = node->Parent) {
        parts[--at] = node->Name;
    }
    return parts;
}

std::string relativePathOf(const pathNode* node, std::string_view last, char separator) {
    std::string path;
    for (const std::string_view part : componentsOf(node, last)) {
        if (!path.empty()) {
            path += separator;
        }
        path += part;
    }
    return path;
}

std::string absolutePathOf(const std::string& root, const pathNode* node, std::string_view last, char separator) {
    std::string path = root;
    const std::string relative = node != nullptr ? relativePathOf(node, last, separator) : std::string();
    if (!relative.empty()) {
        const bool joined = separator == '\\' ? isWindowsSeparator(path.back()) : path.back() == separator;
        if (!joined) {
            path += separator;
        }
        path += relative;
    }
    return path;
}

// Comparing name by name differs from comparing joined paths: {"a", "b"} comes before {"a.txt"},
// though "a/b" sorts after "a.txt" because '/' is above '.'.
bool metBefore(const std::vector<std::string_view>& first, const std::vector<std::string_view>& second) {
    return std::lexicographical_compare(first.begin(), first.end(), second.begin(), second.end());
}

firstFailure::~firstFailure() {
    if (m_node != nullptr) {
        releaseNode(m_node);
    }
}

void firstFailure::offer(const std::vector<std::string_view>& where, error failure) {
    const std::lock_guard<std::mutex> held(m_lock);
    if (m_any.load(std::memory_order_relaxed)) {
        const std::vector<std::string_view> current(m_where.begin(), m_where.end());
        if (!metBefore(where, current)) {
            return;
        }
    }
    keep(where, std::move(failure), nullptr, {});
}

void firstFailure::offerEntry(const pathNode* node, std::string_view name, failureMemo& memo,
                              const failureWording& wording) {
    const std::lock_guard<std::mutex> held(m_lock);
    const bool any = m_any.load(std::memory_order_relaxed);
    if (any) {
        standing(node, memo);
        switch (memo.Standing) {
            case failureMemo::standing::after:
                return;
            // With a folder at depth 1 and {a, b, c} held, `Next` is "b"; offering "b" finds 3
            // names rather than 2, so the failure of b itself replaces the one inside it.
            case failureMemo::standing::leadsBelow:
                // The failure held is that of the entry `memo.Next` itself, or of one below it.
                if (memo.Next < name || (memo.Next == name && m_where.size() == node->Depth + 1)) {
                    return;
                }
                break;
            case failureMemo::standing::before:
                break;
        }
    }
    if (any && memo.Standing == failureMemo::standing::leadsBelow && m_where.size() == node->Depth + 1 &&
        m_node == node) {
        // In place of another entry of the same folder: only the name and the wording change.
        m_where.back() = name;
        m_wording = wording;
        ++m_generation;
    } else {
        keep(componentsOf(node, name), {}, node, wording);
    }
    // The memo knows the failure it just made the one held.
    memo.Generation = m_generation;
    memo.Standing = failureMemo::standing::leadsBelow;
    memo.Next = name;
}

void firstFailure::keep(const std::vector<std::string_view>& where, error failure, const pathNode* node,
                        const failureWording& wording) {
    m_where.assign(where.begin(), where.end());
    m_failure = std::move(failure);
    // The caller needs its own hold on `node`, which may be the very folder released here before
    // it is held again.
    if (m_node != nullptr) {
        releaseNode(std::exchange(m_node, nullptr));
    }
    if (node != nullptr) {
        m_node = holdNode(const_cast<pathNode*>(node));
        m_wording = wording;
    } else {
        m_wording = {};
    }
    ++m_generation;
    m_any.store(true, std::memory_order_release);
}

// A true answer stays true, since the failure held only moves earlier. A failure of `node` itself
// gives false, as equal paths do not precede each other.
bool firstFailure::comesBefore(const pathNode* node) const {
    if (!any()) {
        return false;
    }
    const std::vector<std::string_view> here = componentsOf(node);
    const std::lock_guard<std::mutex> held(m_lock);
    const std::vector<std::string_view> current(m_where.begin(), m_where.end());
    return metBefore(current, here);
}

void firstFailure::standing(const pathNode* node, failureMemo& memo) const {
    if (memo.Generation == m_generation) {
        return;
    }
    // The folder's path against the failure's: below the folder, only the failure's name there decides.
    const std::vector<std::string_view> here = componentsOf(node);
    // For the folder {a, b}, failures at {a}, {a, a, x} and {a, b} give `after`, {a, c} gives
    // `before`, and {a, b, k} gives `leadsBelow` with `Next` "k".
    const auto [failing, mine] = std::mismatch(m_where.begin(), m_where.end(), here.begin(), here.end());
    if (mine != here.end()) {
        memo.Standing =
            failing == m_where.end() || *failing < *mine ? failureMemo::standing::after : failureMemo::standing::before;
    } else if (failing != m_where.end()) {
        memo.Standing = failureMemo::standing::leadsBelow;
        memo.Next = *failing;
    } else {
        memo.Standing = failureMemo::standing::after;
    }
    memo.Generation = m_generation;
}

bool firstFailure::comesBeforeChild(const pathNode* parent, std::string_view name, failureMemo& memo) const {
    if (!any()) {
        return false;
    }
    const std::lock_guard<std::mutex> held(m_lock);
    standing(parent, memo);
    switch (memo.Standing) {
        case failureMemo::standing::after:
            return true;
        case failureMemo::standing::leadsBelow:
            // With `Next` "k", the subdirectory "m" comes too late to matter, but "k" does not, as
            // an earlier failure may still turn up inside it.
            return memo.Next < name;
        case failureMemo::standing::before:
            break;
    }
    return false;
}

}  // namespace kelvora
