/*
 * Scans a folder tree with several threads and merges what they counted into one tally, beside
 * helpers that clean, resolve and examine the folder argument. The root is queued as the first
 * node; a thread that takes a node lists that directory, counts its files in the thread's own
 * tally and queues its subdirectories as child nodes. Threads share only the queues, the failures,
 * the running counts for the progress display and the collection of largest files. The tallies are
 * merged after the queues have run, and only if no failure was recorded.
 */
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "base/win32.h"
#include "commands/folder_walk.h"
#include "commands/scan_paths.h"
#include "commands/scan_shared.h"
#include "commands/windows_entry_rule.h"
#include "commands/work_stealing.h"

namespace kelvora {
namespace {

constexpr unsigned k_entriesPerShare = 256;
constexpr unsigned k_entriesPerProgressCheck = 32;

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

// Search handles must be closed with FindClose, not CloseHandle.
struct findCloser {
    void operator()(HANDLE handle) const { FindClose(handle); }
};

// The names of a directory come with their attributes and sizes, so a directory is one work item:
// threads take whole directories from each other, and nothing is held open between items.
class parallelWalk {
public:
    parallelWalk(const std::string& root, scanProgress& progress, std::size_t threads)
        : root_(root), progress_(progress), queues_(threads), tallies_(threads) {}

    result<void> run(scanTally& tally) {
        WIN32_FILE_ATTRIBUTE_DATA status{};
        if (GetFileAttributesExW(extendedPath(root_).c_str(), GetFileExInfoStandard, &status) == 0) {
            return std::unexpected(failureAt(GetLastError(), "stat", nullptr));
        }
        // Without the reparse attribute there is no tag to look up, and 0 stands for none.
        const DWORD tag = (status.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? rootReparseTag(root_) : 0;
        // A root that is not to be descended into ends the walk successfully with `tally`
        // unchanged.
        if (windowsEntryRole(status.dwFileAttributes, tag) != entryRole::descend) {
            return {};
        }
        queues_.push(0, makeRootNode());
        const std::function<void()> tick = [this] { drawProgress(progress_, counts_); };
        queues_.run([this](std::size_t self, pathNode* node) { readDirectory(self, node); },
                    progress_.enabled ? tick : std::function<void()>());
        // Checked before merging, so a failed walk leaves the caller's tally as it was.
        if (failures_.any()) {
            return std::unexpected(failures_.failure());
        }
        mergeTallies(tallies_, largest_, tally);
        return {};
    }

private:
    // Handles one work item. The node is released whether or not it was listed, and the counts are
    // shared once more for the entries since the last full batch of k_entriesPerShare.
    void readDirectory(std::size_t self, pathNode* node) {
        if (!failures_.passes(node)) {
            listDirectory(self, node);
            shareCounts(tallies_[self], counts_);
        }
        releaseNode(node);
    }

    void listDirectory(std::size_t self, pathNode* node) {
        std::wstring pattern = widePath(node);
        // The root of a drive already ends in a backslash; other directories need one before the
        // wildcard.
        if (pattern.back() != L'\\') {
            pattern += L'\\';
        }
        pattern += L'*';
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH);
        if (search == INVALID_HANDLE_VALUE) {
            // A drive's empty root has no "." or ".." to list.
            if (GetLastError() != ERROR_FILE_NOT_FOUND) {
                failures_.offer(componentsOf(node), failureAt(GetLastError(), "open", node));
            }
            return;
        }
        const std::unique_ptr<void, findCloser> closer(search);
        threadTally& own = tallies_[self];
        unsigned sinceShare = 0;
        // A `continue` in this loop still evaluates the condition, so skipping "." moves on to the
        // next entry.
        do {
            const std::wstring_view wide(found.cFileName);
            if (wide == L"." || wide == L"..") {
                continue;
            }
            if (++sinceShare == k_entriesPerShare) {
                sinceShare = 0;
                shareCounts(own, counts_);
            }
            // Only thread 0 draws here, which is why sinceProgressCheck_ needs no synchronization.
            if (self == 0 && progress_.enabled && ++sinceProgressCheck_ == k_entriesPerProgressCheck) {
                sinceProgressCheck_ = 0;
                drawProgress(progress_, counts_);
            }
            const entryRole role = windowsEntryRole(found.dwFileAttributes, found.dwReserved0);
            if (role == entryRole::descend) {
                pathNode* child = makeChildNode(node, toUTF8(wide));
                // Has to be set before the push: from then on another thread may take the child
                // and build its path from this name.
                child->wideName = wide;
                queues_.push(self, child);
            } else if (role == entryRole::count) {
                // The high half is widened before the shift, as shifting a 32-bit value by 32 is
                // undefined. High 1 and low 0 give 4294967296 bytes.
                const auto size = static_cast<std::int64_t>((static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) |
                                                            found.nFileSizeLow);
                countScannedFile(own, largest_, node, toUTF8(wide), size, '\\');
            }
        } while (FindNextFileW(search, &found) != 0);
        // FindNextFileW returns 0 both at the end and on an error; only the error code tells a
        // complete listing from one cut short.
        if (GetLastError() != ERROR_NO_MORE_FILES) {
            failures_.offer(componentsOf(node), failureAt(GetLastError(), "read", node));
        }
    }

    // The path for error messages; a null node stands for the root itself. The root "C:\" and the
    // relative path "a" give "C:\a", without a doubled backslash.
    std::string absolutePath(const pathNode* node) const {
        std::string path = root_;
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
        std::wstring path = extendedPath(root_);
        if (node == nullptr || node->depth == 0) {
            return path;
        }
        std::vector<const std::wstring*> names(node->depth);
        // Parents are reached from the leaf upward, so each name goes in the slot of its depth: at
        // depth 2 the leaf fills names[1] and its parent names[0]. The root, at depth 0, is
        // covered by root_.
        for (const pathNode* at = node; at->depth > 0; at = at->parent) {
            names[at->depth - 1] = &at->wideName;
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

    const std::string& root_;
    scanProgress& progress_;
    workStealing<pathNode*> queues_;
    firstFailure failures_;
    scanCounts counts_;
    // One tally per thread, indexed by the thread's number, so counting takes no lock.
    std::vector<threadTally> tallies_;
    sharedLargest largest_;
    unsigned sinceProgressCheck_ = 0;
};

// The length of the root part of `path`: "C:\", "\\server\share\" or "\"; 0 when it is relative.
std::size_t rootLength(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':') {
        return path.size() >= 3 && isSeparator(path[2]) ? 3 : 2;
    }
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        std::size_t at = 2;
        // Skips the server and then the share: "\\server\share\dir" gives 9, then 15. A missing
        // separator sets `at` one past the size, which ends the loop, and the minimum below brings
        // it back to the size.
        for (int part = 0; part < 2 && at <= path.size(); ++part) {
            const std::size_t end = path.find_first_of("\\/", at);
            at = end == std::string_view::npos ? path.size() + 1 : end + 1;
        }
        return std::min(at, path.size());
    }
    return !path.empty() && isSeparator(path[0]) ? 1 : 0;
}

}  // namespace

std::string cleanAbsolutePath(std::string_view folder, std::string_view workingDirectory) {
    std::string joined;
    if (rootLength(folder) == 0) {
        joined = workingDirectory;
        joined += '\\';
    }
    joined += folder;
    std::replace(joined.begin(), joined.end(), '/', '\\');
    const std::size_t root = rootLength(joined);
    std::string cleaned = joined.substr(0, root);
    // A share root without a final separator, such as "\\server\share", needs one before the parts
    // that follow; a bare "C:" is left alone.
    if (!cleaned.empty() && cleaned.back() != '\\' && cleaned.back() != ':') {
        cleaned += '\\';
    }
    return appendCleanParts(std::move(cleaned), std::string_view(joined).substr(root), '\\');
}

std::string absoluteFolder(std::string_view folder) {
    const std::wstring wide = toUTF16(folder);
    if (wide.empty()) {
        return {};
    }
    // This first call returns the size with the terminating NUL, the second the length without it:
    // for "C:\data" 8, then 7.
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return {};
    }
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    // A length that does not fit means the full path grew between the calls, for example because
    // the working directory changed.
    if (length == 0 || length >= needed) {
        return {};
    }
    full.resize(length);
    const std::string path = toUTF8(full);
    std::size_t end = path.size();
    // Drops trailing separators but stops at the root: "C:\data\" becomes "C:\data", while "C:\"
    // stays whole.
    while (end > rootLength(path) && isSeparator(path[end - 1])) {
        --end;
    }
    return path.substr(0, end);
}

result<folderKind> examineFolder(const std::string& path) {
    // Opening the path itself follows links, as the folder argument may be a link to a folder.
    HANDLE file = CreateFileW(extendedPath(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::unexpected(lastWindowsError("stat " + path));
    }
    // A device such as NUL opens like a file but has no file information to ask for.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return folderKind::other;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const BOOL known = GetFileInformationByHandle(file, &information);
    // Taken before CloseHandle, which may overwrite it; it has a meaning only when `known` is 0.
    const DWORD failure = GetLastError();
    CloseHandle(file);
    if (known == 0) {
        return std::unexpected(windowsError(failure, "stat " + path));
    }
    return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? folderKind::directory : folderKind::other;
}

std::size_t scanThreadCount() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0) {
        return scanThreadsFor(1);
    }
    // Each set bit is a processor this process may run on, so a mask of binary 1011 gives 3. If
    // the mask cannot be read, one is assumed.
    return scanThreadsFor(static_cast<std::size_t>(__builtin_popcountll(process)));
}

result<void> walkFolder(const std::string& root, scanTally& tally, scanProgress& progress, std::size_t threads) {
    parallelWalk walk(root, progress, threads);
    return walk.run(tally);
}

}  // namespace kelvora
