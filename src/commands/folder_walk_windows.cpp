#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "base/win32.h"
#include "commands/folder_walk.h"
#include "commands/windows_entry_rule.h"

namespace kelvora {
namespace {

constexpr unsigned k_entriesPerProgressCheck = 256;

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

struct listedEntry {
    std::string name;
    // The name as Windows gave it, which is what reaches the entry again: a name holding an unpaired
    // surrogate has no exact UTF-8 form.
    std::wstring wideName;
    DWORD attributes = 0;
    DWORD reparseTag = 0;
    std::int64_t size = 0;
};

struct directoryLevel {
    std::vector<listedEntry> entries;
    std::size_t next = 0;
};

struct findCloser {
    void operator()(HANDLE handle) const { FindClose(handle); }
};

class treeWalk {
public:
    treeWalk(const std::string& root, scanTally& tally, scanProgress& progress)
        : root_(root), tally_(tally), progress_(progress) {}

    result<void> run() {
        WIN32_FILE_ATTRIBUTE_DATA status{};
        if (GetFileAttributesExW(extendedPath(root_).c_str(), GetFileExInfoStandard, &status) == 0) {
            return failure(GetLastError(), "stat", 0);
        }
        const DWORD tag = (status.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? rootReparseTag(root_) : 0;
        if (windowsEntryRole(status.dwFileAttributes, tag) != entryRole::descend) {
            return {};
        }
        if (auto entered = enter(); !entered) {
            return entered;
        }
        while (!levels_.empty()) {
            directoryLevel& level = levels_.back();
            if (level.next == level.entries.size()) {
                levels_.pop_back();
                continue;
            }
            const listedEntry& entry = level.entries[level.next++];
            if (progress_.enabled && ++sinceProgressCheck_ == k_entriesPerProgressCheck) {
                sinceProgressCheck_ = 0;
                updateProgress(progress_, tally_);
            }
            const entryRole role = windowsEntryRole(entry.attributes, entry.reparseTag);
            if (role == entryRole::descend) {
                if (auto entered = enter(); !entered) {
                    return entered;
                }
            } else if (role == entryRole::count) {
                addFile(entry);
            }
        }
        return {};
    }

private:
    // List the directory being visited (the root when nothing is) and descend into it.
    result<void> enter() {
        const std::size_t depth = levels_.size();
        std::wstring pattern = extendedPath(root_);
        for (std::size_t level = 0; level < depth; ++level) {
            if (pattern.back() != L'\\') {
                pattern += L'\\';
            }
            pattern += levels_[level].entries[levels_[level].next - 1].wideName;
        }
        if (pattern.back() != L'\\') {
            pattern += L'\\';
        }
        pattern += L'*';
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH);
        directoryLevel level;
        if (search == INVALID_HANDLE_VALUE) {
            // A drive's empty root has no "." or ".." to list.
            if (GetLastError() != ERROR_FILE_NOT_FOUND) {
                return failure(GetLastError(), "open", depth);
            }
        } else {
            const std::unique_ptr<void, findCloser> closer(search);
            do {
                const std::wstring_view name(found.cFileName);
                if (name == L"." || name == L"..") {
                    continue;
                }
                const auto size = static_cast<std::int64_t>((static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) |
                                                            found.nFileSizeLow);
                level.entries.push_back(
                    listedEntry{toUTF8(name), std::wstring(name), found.dwFileAttributes, found.dwReserved0, size});
            } while (FindNextFileW(search, &found) != 0);
            if (GetLastError() != ERROR_NO_MORE_FILES) {
                return failure(GetLastError(), "read", depth);
            }
        }
        std::sort(level.entries.begin(), level.entries.end(), [](const listedEntry& first, const listedEntry& second) {
            return first.name != second.name ? first.name < second.name : first.wideName < second.wideName;
        });
        levels_.push_back(std::move(level));
        return {};
    }

    void addFile(const listedEntry& entry) {
        countFile(tally_, entry.size);
        if (mayJoinLargest(tally_, entry.size)) {
            std::string path = relativePath(levels_.size() - 1);
            if (!path.empty()) {
                path += '\\';
            }
            path += entry.name;
            offerLargest(tally_, fileEntry{std::move(path), entry.size});
        }
    }

    // The path of the entries being visited in the first `count` levels, relative to the root.
    std::string relativePath(std::size_t count) const {
        std::string path;
        for (std::size_t level = 0; level < count; ++level) {
            if (level > 0) {
                path += '\\';
            }
            path += levels_[level].entries[levels_[level].next - 1].name;
        }
        return path;
    }

    std::string absolutePath(std::size_t count) const {
        std::string path = root_;
        if (count > 0) {
            if (!isSeparator(path.back())) {
                path += '\\';
            }
            path += relativePath(count);
        }
        return path;
    }

    std::unexpected<error> failure(DWORD code, std::string_view operation, std::size_t count) const {
        return std::unexpected(windowsError(code, std::string(operation) + " " + absolutePath(count)));
    }

    const std::string& root_;
    scanTally& tally_;
    scanProgress& progress_;
    std::vector<directoryLevel> levels_;
    unsigned sinceProgressCheck_ = 0;
};

// The length of the root part of `path`: "C:\", "\\server\share\" or "\"; 0 when it is relative.
std::size_t rootLength(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':') {
        return path.size() >= 3 && isSeparator(path[2]) ? 3 : 2;
    }
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        std::size_t at = 2;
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
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return {};
    }
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) {
        return {};
    }
    full.resize(length);
    const std::string path = toUTF8(full);
    std::size_t end = path.size();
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
    const DWORD failure = GetLastError();
    CloseHandle(file);
    if (known == 0) {
        return std::unexpected(windowsError(failure, "stat " + path));
    }
    return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? folderKind::directory : folderKind::other;
}

result<void> walkFolder(const std::string& root, scanTally& tally, scanProgress& progress) {
    treeWalk walk(root, tally, progress);
    return walk.run();
}

}  // namespace kelvora
