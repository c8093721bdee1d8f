#include "store/private_files.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "base/win32.h"

namespace kelvora {
namespace {

struct handleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using ownedHandle = std::unique_ptr<void, handleCloser>;

ownedHandle own(HANDLE handle) { return ownedHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle); }

struct localFree {
    void operator()(void* memory) const { LocalFree(memory); }
};

enum class inheritance { none, toChildren };

// A protected DACL that grants the current user everything and nobody else anything: the Windows
// form of mode 0600 (files) and 0700 (directories, whose new children inherit it).
struct ownerOnlySecurity {
    std::unique_ptr<void, localFree> Descriptor;
    SECURITY_ATTRIBUTES Attributes{};
};

// The TOKEN_USER of the current process, whose User.Sid is the user it runs as.
result<std::vector<unsigned char>> currentUser() {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
        return std::unexpected(lastWindowsError("open process token"));
    }
    const ownedHandle tokenHandle(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size) == 0) {
        return std::unexpected(lastWindowsError("query process token"));
    }
    return buffer;
}

PSID sidOf(const std::vector<unsigned char>& tokenUser) {
    return reinterpret_cast<const TOKEN_USER*>(tokenUser.data())->User.Sid;
}

bool isOwnedBy(const std::wstring& path, PSID user) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const std::unique_ptr<void, localFree> held(descriptor);
    return owner != nullptr && EqualSid(owner, user) != 0;
}

result<ownerOnlySecurity> ownerOnly(inheritance children) {
    auto user = currentUser();
    if (!user) {
        return std::unexpected(std::move(user.error()));
    }
    wchar_t* sidText = nullptr;
    if (ConvertSidToStringSidW(sidOf(*user), &sidText) == 0) {
        return std::unexpected(lastWindowsError("convert user SID"));
    }
    const std::unique_ptr<void, localFree> sidOwner(sidText);
    const std::wstring sddl =
        std::wstring(L"D:P(A;") + (children == inheritance::toChildren ? L"OICI" : L"") + L";FA;;;" + sidText + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr) ==
        0) {
        return std::unexpected(lastWindowsError("build security descriptor"));
    }
    ownerOnlySecurity security;
    security.Descriptor.reset(descriptor);
    security.Attributes.nLength = sizeof security.Attributes;
    security.Attributes.lpSecurityDescriptor = descriptor;
    security.Attributes.bInheritHandle = FALSE;
    return security;
}

bool isDirectory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Where the parent of `path` ends, or npos when `path` is a root or has no parent part.
std::size_t parentEnd(const std::string& path) {
    std::size_t end = path.size();
    while (end > 0 && isWindowsSeparator(path[end - 1])) {
        --end;
    }
    while (end > 0 && !isWindowsSeparator(path[end - 1])) {
        --end;
    }
    if (end == 0) {
        return std::string::npos;
    }
    std::size_t parent = end - 1;
    while (parent > 0 && isWindowsSeparator(path[parent - 1])) {
        --parent;
    }
    return parent;
}

constexpr std::string_view k_temporaryMark = ".tmp-";

// The name a replacement of `base` writes first: base, ".tmp-" and the writer's process number.
bool isTemporaryOf(std::string_view name, std::string_view base) {
    if (name.size() <= base.size() + k_temporaryMark.size() || !name.starts_with(base) ||
        name.substr(base.size(), k_temporaryMark.size()) != k_temporaryMark) {
        return false;
    }
    return name.substr(base.size() + k_temporaryMark.size()).find_first_not_of("0123456789") == std::string_view::npos;
}

result<void> createTree(const std::string& directory, const SECURITY_ATTRIBUTES& security) {
    const std::wstring wide = extendedPath(directory);
    if (isDirectory(wide)) {
        return {};
    }
    if (const std::size_t parent = parentEnd(directory); parent != std::string::npos && parent > 0) {
        const std::string above = directory.substr(0, parent);
        if (!(above.size() == 2 && above[1] == ':')) {
            if (auto made = createTree(above, security); !made) {
                return made;
            }
        }
    }
    SECURITY_ATTRIBUTES attributes = security;
    if (CreateDirectoryW(wide.c_str(), &attributes) == 0) {
        const DWORD failure = GetLastError();
        if (!isDirectory(wide)) {
            return std::unexpected(windowsError(failure == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : failure,
                                                "create directory " + directory));
        }
    }
    return {};
}

result<void> writeAll(HANDLE file, std::string_view contents, const std::string& path) {
    while (!contents.empty()) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size(), 1U << 30));
        DWORD written = 0;
        if (WriteFile(file, contents.data(), chunk, &written, nullptr) == 0) {
            const DWORD failure = GetLastError();
            return std::unexpected(windowsError(failure, "write " + path));
        }
        contents.remove_prefix(written);
    }
    return {};
}

// Another process (an antivirus, the indexer, a backup) may hold the file for a moment: `step` is tried again for
// about a second while it fails with a sharing or access error. The last error stays the step's own.
template <typename fileStep>
bool retriedWhileHeld(fileStep step) {
    constexpr ULONGLONG k_patience = 1000;
    constexpr DWORD k_pause = 50;
    const ULONGLONG until = GetTickCount64() + k_patience;
    for (;;) {
        if (step()) {
            return true;
        }
        const DWORD failure = GetLastError();
        const bool held =
            failure == ERROR_SHARING_VIOLATION || failure == ERROR_ACCESS_DENIED || failure == ERROR_LOCK_VIOLATION;
        if (!held || GetTickCount64() >= until) {
            SetLastError(failure);
            return false;
        }
        Sleep(k_pause);
    }
}

// A user or a sync tool may have made the program's own file read-only, which stops Windows from replacing or
// removing it. The attribute is cleared for `step` and put back when the step fails, leaving the file as it was.
template <typename fileStep>
bool clearingReadOnly(const std::wstring& path, fileStep step) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                          (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly) {
        SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
    if (step()) {
        return true;
    }
    const DWORD failure = GetLastError();
    if (readOnly) {
        SetFileAttributesW(path.c_str(), attributes);
    }
    SetLastError(failure);
    return false;
}

// The temporary copy that a replacement writes, open without sharing so that no clean-up can remove it while it is
// written; closed and then deleted when it goes out of scope unless it was kept. A file still open without delete
// sharing cannot be deleted, and it holds the key.
class lockedTemporary {
public:
    lockedTemporary(std::wstring path, ownedHandle file) : m_path(std::move(path)), m_file(std::move(file)) {}
    lockedTemporary(lockedTemporary&& other) noexcept
        : m_path(std::move(other.m_path)), m_file(std::move(other.m_file)), m_kept(std::exchange(other.m_kept, true)) {}
    lockedTemporary(const lockedTemporary&) = delete;
    lockedTemporary& operator=(const lockedTemporary&) = delete;
    lockedTemporary& operator=(lockedTemporary&&) = delete;
    ~lockedTemporary() {
        m_file.reset();
        if (!m_kept) {
            DeleteFileW(m_path.c_str());
        }
    }
    const std::wstring& path() const { return m_path; }
    HANDLE handle() const { return m_file.get(); }
    void close() { m_file.reset(); }
    // Leave the file in place, as it was renamed to its final name.
    void keep() { m_kept = true; }

private:
    std::wstring m_path;
    ownedHandle m_file;
    bool m_kept = false;
};

// A new temporary file beside `path` with the security `security`, named by the process number, open without
// sharing until it is closed.
result<lockedTemporary> createLockedTemporary(const std::string& path, const SECURITY_ATTRIBUTES& security) {
    std::wstring temporary = extendedPath(path + std::string(k_temporaryMark) + std::to_string(GetCurrentProcessId()));
    SECURITY_ATTRIBUTES attributes = security;
    ownedHandle file = own(CreateFileW(temporary.c_str(), GENERIC_WRITE | WRITE_DAC, 0, &attributes, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        // Not ours to delete: another writer of the same process number may hold it, or it was never made.
        const DWORD failure = GetLastError();
        return std::unexpected(windowsError(failure, "create temporary file for " + path));
    }
    return lockedTemporary(std::move(temporary), std::move(file));
}

}  // namespace

result<std::string> homeDirectory() {
    const DWORD needed = GetEnvironmentVariableW(L"USERPROFILE", nullptr, 0);
    if (needed == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return std::unexpected(makeError("%USERPROFILE% is not set"));
        }
        return std::unexpected(makeError("%USERPROFILE% is empty"));
    }
    std::wstring value(needed, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"USERPROFILE", value.data(), needed);
    value.resize(length);
    if (value.empty()) {
        return std::unexpected(makeError("%USERPROFILE% is empty"));
    }
    return toUTF8(value);
}

std::string joinPath(std::string_view directory, std::string_view name) {
    std::string path(directory);
    if (path.empty() || !isWindowsSeparator(path.back())) {
        path += '\\';
    }
    path += name;
    return path;
}

result<void> createPrivateDirectories(const std::string& directory) {
    auto security = ownerOnly(inheritance::toChildren);
    if (!security) {
        return std::unexpected(std::move(security.error()));
    }
    return createTree(directory, security->Attributes);
}

result<std::string> readWholeFile(const std::string& path, std::size_t limit) {
    const std::wstring wide = extendedPath(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::unexpected(makeError("read " + path + ": is a directory"));
    }
    const ownedHandle file =
        own(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD failure = GetLastError();
        return std::unexpected(windowsError(failure, "open " + path));
    }
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        return std::unexpected(makeError("read " + path + ": not a regular file"));
    }
    const auto tooLarge = [&] {
        return makeError("read " + path + ": larger than " + std::to_string(limit) + " bytes");
    };
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file.get(), &size) == 0) {
        const DWORD failure = GetLastError();
        return std::unexpected(windowsError(failure, "stat " + path));
    }
    if (size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > limit) {
        return std::unexpected(tooLarge());
    }
    std::string contents;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        DWORD got = 0;
        if (ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) == 0) {
            const DWORD failure = GetLastError();
            return std::unexpected(windowsError(failure, "read " + path));
        }
        if (got == 0) {
            return contents;
        }
        if (contents.size() + got > limit) {
            return std::unexpected(tooLarge());
        }
        contents.append(buffer.data(), got);
    }
}

std::expected<void, replaceFailure> replacePrivateFile(const std::string& path, std::string_view contents) {
    const auto failed = [](replaceStep step, error cause) {
        return std::unexpected(replaceFailure{step, std::move(cause)});
    };
    auto security = ownerOnly(inheritance::none);
    if (!security) {
        return failed(replaceStep::write, std::move(security.error()));
    }
    // Leftovers of killed runs may hold a key; failing to remove them is no reason not to write.
    static_cast<void>(removeStaleTemporaries(path));
    auto temporary = createLockedTemporary(path, security->Attributes);
    if (!temporary) {
        return failed(replaceStep::write, std::move(temporary.error()));
    }
    if (auto written = writeAll(temporary->handle(), contents, path); !written) {
        return failed(replaceStep::write, std::move(written.error()));
    }
    if (FlushFileBuffers(temporary->handle()) == 0) {
        const DWORD failure = GetLastError();
        return failed(replaceStep::write, windowsError(failure, "sync " + path));
    }
    // Set again explicitly: a DACL given at creation may be merged with inherited entries.
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    GetSecurityDescriptorDacl(security->Descriptor.get(), &present, &acl, &defaulted);
    if (const DWORD status = SetSecurityInfo(temporary->handle(), SE_FILE_OBJECT,
                                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                             nullptr, acl, nullptr);
        status != ERROR_SUCCESS) {
        return failed(replaceStep::protect, windowsError(status, "set permissions of " + path));
    }
    temporary->close();
    const std::wstring widePath = extendedPath(path);
    if (!clearingReadOnly(widePath, [&] {
            return retriedWhileHeld([&] {
                return MoveFileExW(temporary->path().c_str(), widePath.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
            });
        })) {
        const DWORD failure = GetLastError();
        return failed(replaceStep::write, windowsError(failure, "rename " + path));
    }
    temporary->keep();
    return {};
}

result<void> removeFile(const std::string& path) {
    const std::wstring wide = extendedPath(path);
    if (!clearingReadOnly(wide, [&] { return retriedWhileHeld([&] { return DeleteFileW(wide.c_str()) != 0; }); })) {
        const DWORD failure = GetLastError();
        return std::unexpected(windowsError(failure, "remove " + path));
    }
    return {};
}

// A writer opens its temporary file without sharing, so a file in use cannot be removed and is kept.
result<void> removeStaleTemporaries(const std::string& path) {
    const std::size_t nameStart = path.find_last_of("\\/") + 1;
    const std::string directory = path.substr(0, nameStart);
    const std::string base = path.substr(nameStart);
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(extendedPath(path + std::string(k_temporaryMark) + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD failure = GetLastError();
        // A folder that is a file holds no temporary files: Windows says so as "not a folder", Wine as "invalid name".
        if (failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND || failure == ERROR_DIRECTORY ||
            failure == ERROR_INVALID_NAME) {
            return {};
        }
        return std::unexpected(windowsError(failure, "open " + directory));
    }
    // Without knowing who we are, no copy is known to be ours.
    const auto user = currentUser();
    do {
        const std::string name = toUTF8(found.cFileName);
        constexpr DWORD k_notPlainFile =
            FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
        if (!user || (found.dwFileAttributes & k_notPlainFile) != 0 || !isTemporaryOf(name, base)) {
            continue;
        }
        const std::wstring copy = extendedPath(directory + name);
        // A copy that a replacement still writes is open without delete sharing and stays; one that cannot be
        // removed for another reason is left for a later run.
        if (isOwnedBy(copy, sidOf(*user))) {
            DeleteFileW(copy.c_str());
        }
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
    return {};
}

}  // namespace kelvora
