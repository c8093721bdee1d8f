#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "base/win32.h"
#include "scan/folder_walk.h"
#include "scan/scan_paths.h"
#include "scan/scan_shared.h"
#include "scan/windows_entry_rule.h"
#include "scan/work_stealing.h"

namespace kelvora {
namespace {

bool isSeparator(char character) { return character == '\\' || character == '/'; }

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
        : m_root(root), m_watch(watch), m_queues(threads), m_tallies(threads) {}

    result<void> run(scanTally& tally) {
        WIN32_FILE_ATTRIBUTE_DATA status{};
        if (GetFileAttributesExW(extendedPath(m_root).c_str(), GetFileExInfoStandard, &status) == 0) {
            const DWORD failure = GetLastError();
            return std::unexpected(failureAt(failure, "stat", nullptr));
        }
        const DWORD tag = (status.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? rootReparseTag(m_root) : 0;
        if (windowsEntryRole(status.dwFileAttributes, tag) != entryRole::descend) {
            return {};
        }
        m_queues.push(0, makeRootNode());
        m_queues.run([this](std::size_t self, pathNode* node) { readDirectory(self, node); },
                     progressTick(m_watch, m_counts));
        return finishScan(m_failures, m_tallies, m_largest, tally);
    }

private:
    void readDirectory(std::size_t self, pathNode* node) {
        if (!m_failures.passes(node)) {
            listDirectory(self, node);
            shareCounts(m_tallies[self], m_counts);
        }
        releaseNode(node);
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
                m_failures.offer(componentsOf(node), failureAt(failure, "open", node));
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
            if (++sinceShare == k_entriesPerShare) {
                sinceShare = 0;
                shareCounts(own, m_counts);
            }
            if (self == 0 && m_watch && ++m_sinceProgressCheck == k_entriesPerProgressCheck) {
                m_sinceProgressCheck = 0;
                reportProgress(m_watch, m_counts);
            }
            const entryRole role = windowsEntryRole(found.dwFileAttributes, found.dwReserved0);
            if (role == entryRole::descend) {
                pathNode* child = makeChildNode(node, toUTF8(wide));
                child->WideName = wide;
                m_queues.push(self, child);
            } else if (role == entryRole::count) {
                const auto size = static_cast<std::int64_t>((static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) |
                                                            found.nFileSizeLow);
                countScannedFile(own, m_largest, node, toUTF8(wide), size, '\\');
            }
        } while (FindNextFileW(search, &found) != 0);
        if (const DWORD failure = GetLastError(); failure != ERROR_NO_MORE_FILES) {
            m_failures.offer(componentsOf(node), failureAt(failure, "read", node));
        }
    }

    std::string absolutePath(const pathNode* node) const {
        std::string path = m_root;
        const std::string relative = node != nullptr ? relativePathOf(node, {}, '\\') : std::string();
        if (!relative.empty()) {
            if (!isSeparator(path.back())) {
                path += '\\';
            }
            path += relative;
        }
        return path;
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

    error failureAt(DWORD code, std::string_view operation, const pathNode* node) const {
        return windowsError(code, std::string(operation) + " " + absolutePath(node));
    }

    const std::string& m_root;
    const scanWatcher& m_watch;
    workStealing<pathNode*> m_queues;
    firstFailure m_failures;
    scanCounts m_counts;
    std::vector<threadTally> m_tallies;
    sharedLargest m_largest;
    unsigned m_sinceProgressCheck = 0;
};

}  // namespace

std::size_t scanThreadCount() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0) {
        return scanThreadsFor(1);
    }
    return scanThreadsFor(static_cast<std::size_t>(__builtin_popcountll(process)));
}

result<void> walkFolder(const std::string& root, scanTally& tally, const scanWatcher& watch, std::size_t threads) {
    parallelWalk walk(root, watch, threads);
    return walk.run(tally);
}

}  // namespace kelvora
