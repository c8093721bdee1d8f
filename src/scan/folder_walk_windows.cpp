#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "base/win32.h"
#include "scan/folder_walk.h"
#include "scan/scan_paths.h"
#include "scan/scan_shared.h"
#include "scan/windows_entry_rule.h"
#include "scan/work_stealing.h"

namespace kelvora {
namespace {

// The reparse tag of the root itself, which attributes alone do not give; an unknown one counts as a link.
DWORD rootReparseTag(const std::string& root) {
    WIN32_FIND_DATAW found{};
    HANDLE search =
        FindFirstFileExW(extendedPath(root).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return IO_REPARSE_TAG_SYMLINK;
    }
    FindClose(search);
    return found.dwReserved0;
}

struct findCloser {
    void operator()(HANDLE handle) const { FindClose(handle); }
};

// The names of a directory come with their attributes and sizes, so a directory is one work item:
// threads take whole directories from each other, and nothing is held open between items.
class parallelWalk {
public:
    parallelWalk(const std::string& root, const scanWatcher& watch, std::size_t threads)
        : m_root(root), m_watch(watch), m_scheduler(threads), m_tallies(threads) {}

    result<void> run(scanTally& tally) {
        WIN32_FILE_ATTRIBUTE_DATA status{};
        if (GetFileAttributesExW(extendedPath(m_root).c_str(), GetFileExInfoStandard, &status) == 0) {
            const DWORD failure = GetLastError();
            return std::unexpected(failureAt("stat", nullptr, failure));
        }
        const DWORD tag = (status.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? rootReparseTag(m_root) : 0;
        if (windowsEntryRole(status.dwFileAttributes, tag) != entryRole::descend) {
            return {};
        }
        m_scheduler.push(0, nodeHold(makeRootNode()));
        const std::function<void()> tick = progressTick(m_watch, m_counts);
        m_scheduler.run([this](std::size_t self, nodeHold node) noexcept { readDirectory(self, node.get()); },
                        tick ? std::function<void()>([this, &tick]() noexcept { guarded(tick); }) : tick);
        return finishScan(m_outOfMemory.load(std::memory_order_relaxed), m_failures, m_tallies, m_largest, tally);
    }

private:
    // Memory that runs out on a thread ends the walk as out of memory: the directories still queued are only
    // released, and nothing is thrown across the scheduler, whose threads must not throw.
    template <typename Step>
    void guarded(const Step& step) noexcept {
        try {
            step();
        } catch (const std::bad_alloc&) {
            m_outOfMemory.store(true, std::memory_order_relaxed);
        }
    }

    // `node` stays held by the item until the item ends.
    void readDirectory(std::size_t self, pathNode* node) noexcept {
        if (!m_outOfMemory.load(std::memory_order_relaxed) && !m_failures.comesBefore(node)) {
            guarded([&] {
                listDirectory(self, node);
                m_pacing.itemDone(m_tallies[self]);
            });
        }
    }

    void listDirectory(std::size_t self, pathNode* node) {
        std::wstring pattern = widePath(node);
        if (pattern.back() != L'\\') {
            pattern += L'\\';
        }
        pattern += L'*';
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH);
        if (search == INVALID_HANDLE_VALUE) {
            // A drive's empty root has no "." or ".." to list.
            if (const DWORD failure = GetLastError(); failure != ERROR_FILE_NOT_FOUND) {
                recordFailure("open", node, failure);
            }
            return;
        }
        const std::unique_ptr<void, findCloser> closer(search);
        threadTally& own = m_tallies[self];
        unsigned sinceShare = 0;
        do {
            const std::wstring_view wide(found.cFileName);
            if (wide == L"." || wide == L"..") {
                continue;
            }
            m_pacing.entryListed(self, own, sinceShare);
            const entryRole role = windowsEntryRole(found.dwFileAttributes, found.dwReserved0);
            if (role == entryRole::descend) {
                // Held from the start, so that memory running out before or as it is queued frees it.
                nodeHold child(makeChildNode(node, toUTF8(wide)));
                child.get()->WideName = wide;
                m_scheduler.push(self, std::move(child));
            } else if (role == entryRole::count) {
                const auto size = static_cast<std::int64_t>((static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) |
                                                            found.nFileSizeLow);
                countScannedFile(own, m_largest, node, toUTF8(wide), size, '\\');
            }
        } while (FindNextFileW(search, &found) != 0);
        if (const DWORD failure = GetLastError(); failure != ERROR_NO_MORE_FILES) {
            recordFailure("read", node, failure);
        }
    }

    // The directory by the names Windows listed: a name holding an unpaired surrogate has no exact UTF-8 form.
    std::wstring widePath(const pathNode* node) const {
        std::wstring path = extendedPath(m_root);
        if (node == nullptr || node->Depth == 0) {
            return path;
        }
        std::vector<const std::wstring*> names(node->Depth);
        for (const pathNode* at = node; at->Depth > 0; at = at->Parent) {
            names[at->Depth - 1] = &at->WideName;
        }
        for (const std::wstring* name : names) {
            if (path.back() != L'\\') {
                path += L'\\';
            }
            path += *name;
        }
        return path;
    }

    // Keep the failure of `operation` on `node` if a serial walk meets it first.
    void recordFailure(std::string_view operation, const pathNode* node, DWORD cause) {
        m_failures.offer(node, {}, failureAt(operation, node, cause));
    }

    error failureAt(std::string_view operation, const pathNode* node, DWORD cause) const {
        return windowsError(cause, std::string(operation) + " " + absolutePathOf(m_root, node, {}, '\\'));
    }

    const std::string& m_root;
    const scanWatcher& m_watch;
    // Each item holds its directory, and with it the directories above.
    workStealing<nodeHold> m_scheduler;
    firstFailure m_failures;
    scanCounts m_counts;
    std::atomic<bool> m_outOfMemory{false};
    scanPacing m_pacing{m_watch, m_counts};
    std::vector<threadTally> m_tallies;
    sharedLargest m_largest;
};

}  // namespace

std::size_t defaultScanThreads() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0) {
        return scanThreadsForCPUs(1);
    }
    return scanThreadsForCPUs(static_cast<std::size_t>(__builtin_popcountll(process)));
}

result<void> walkFolder(const std::string& root, scanTally& tally, const scanWatcher& watch, std::size_t threads) {
    try {
        parallelWalk walk(root, watch, threads);
        return walk.run(tally);
    } catch (const std::bad_alloc&) {
        return std::unexpected(makeError("out of memory"));
    }
}

}  // namespace kelvora
