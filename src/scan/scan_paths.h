#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "scan/held.h"

namespace kelvora {

// A directory found by a scan: its name and its parent, shared by the work items below it. Held
// by an intrusive count so that a chain thousands of levels deep is freed without recursion.
struct pathNode {
    pathNode* Parent = nullptr;
    std::atomic<std::uint32_t> Holders{1};
    std::uint32_t Depth = 0;
    std::string Name;
#ifdef _WIN32
    // The name as Windows listed it, which reaches the directory again even where `Name` cannot.
    std::wstring WideName;
#endif
};

// The scanned folder itself: no name, depth 0.
pathNode* makeRootNode();

// A subdirectory `name` of `parent`, holding `parent`.
pathNode* makeChildNode(pathNode* parent, std::string_view name);

// Add one hold on `node` and give it back.
pathNode* holdNode(pathNode* node);

// Drop one hold; a node freed this way drops its hold on its parent.
void releaseNode(pathNode* node);

// One hold on a directory found by the scan.
using nodeHold = held<pathNode, releaseNode>;

// The names from the root down to `node`, then `last` when it is not empty.
std::vector<std::string_view> componentsOf(const pathNode* node, std::string_view last = {});

// The path of `node`'s entry `last` (or of `node` itself) relative to the root, joined with `separator`.
std::string relativePathOf(const pathNode* node, std::string_view last, char separator);

// The path of `node`'s entry `last` (or of `node` itself; of the root for none) below the scanned folder `root`,
// joined with `separator`. A Windows root may end in either of its separators already.
std::string absolutePathOf(const std::string& root, const pathNode* node, std::string_view last, char separator);

// Tell whether the entry `first` is met before `second` by a depth-first walk that visits the
// names of each directory in ascending byte order, a directory before its contents.
bool metBefore(const std::vector<std::string_view>& first, const std::vector<std::string_view>& second);

// Where the failure held stands to one directory, remembered for the next of its subdirectories asked
// about; only `firstFailure` reads or writes it, under its lock.
struct failureMemo {
    enum class standing : unsigned char { before, leadsBelow, after };
    std::uint64_t Generation = 0;
    standing Standing = standing::before;
    // The failure's name in the directory, when its path leads below the directory.
    std::string Next;
};

// How a walk words the failure it met on the entry `last` of `node` (on `node` itself when `last` is empty); asked
// only of the failure kept, as the wording names the whole path.
using failureWording = std::function<error(const pathNode* node, std::string_view last)>;

// The failure a serial walk would meet first, among those the parallel scan met in any order.
class firstFailure {
public:
    firstFailure() = default;
    firstFailure(const firstFailure&) = delete;
    firstFailure& operator=(const firstFailure&) = delete;
    ~firstFailure();

    // Keep `failure` of the entry at `where` if it comes before the one held.
    void offer(const std::vector<std::string_view>& where, error failure);

    // Keep `failure` of the entry `last` of `node` (of `node` itself when `last` is empty) if it comes first.
    void offer(const pathNode* node, std::string_view last, error failure) {
        offer(componentsOf(node, last), std::move(failure));
    }

    // Keep the failure of the entry `name` of `node` if it comes first, worded by `wording` only when asked for.
    // The entries of one listing share `memo`, kept for `node`, so that each compares by its name alone and a
    // failure kept in place of one of the same listing costs no more than its name, however deep the folder.
    void offerEntry(const pathNode* node, std::string_view name, failureMemo& memo, const failureWording& wording);

    // Tell whether the failure held comes before the directory `node` and all below it in a serial walk, so
    // that nothing there could change which failure is reported.
    bool comesBefore(const pathNode* node) const;

    // Tell what `comesBefore` does of the subdirectory `name` of `parent`, in time that does not grow with
    // the depth once `memo`, kept for `parent`, knows the failure held.
    bool comesBeforeChild(const pathNode* parent, std::string_view name, failureMemo& memo) const;

    bool any() const { return m_any.load(std::memory_order_acquire); }

    // The failure held, worded now if it was offered unworded; only once the scan has ended.
    error failure() const { return m_wording ? m_wording(m_node, m_where.back()) : m_failure; }

private:
    // Where the failure held stands to `node`, into `memo`; under the lock.
    void standing(const pathNode* node, failureMemo& memo) const;
    void keep(const std::vector<std::string_view>& where, error failure, const pathNode* node,
              const failureWording& wording);

    mutable std::mutex m_lock;
    std::atomic<bool> m_any{false};
    std::uint64_t m_generation = 0;
    std::vector<std::string> m_where;
    error m_failure;
    // For a failure offered unworded: the folder held (one hold) and how to word the failure of its entry
    // `m_where.back()`.
    pathNode* m_node = nullptr;
    failureWording m_wording;
};

}  // namespace kelvora
