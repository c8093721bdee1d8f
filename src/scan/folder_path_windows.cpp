#include "scan/folder_path.h"

#include <windows.h>

#include "base/text.h"
#include "base/win32.h"

namespace kelvora {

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
    while (end > windowsRootLength(path) && isWindowsSeparator(path[end - 1])) {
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
        const DWORD failure = GetLastError();
        return std::unexpected(windowsError(failure, "stat " + path));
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

}  // namespace kelvora
