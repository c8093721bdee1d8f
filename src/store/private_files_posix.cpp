#include "store/private_files_posix.h"
#include "store/private_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvora {
namespace {

constexpr mode_t k_privateDirectoryMode = 0700;
constexpr mode_t k_privateFileMode = 0600;

class fileDescriptor {
public:
    explicit fileDescriptor(int descriptor) : m_descriptor(descriptor) {}
    fileDescriptor(const fileDescriptor&) = delete;
    fileDescriptor& operator=(const fileDescriptor&) = delete;
    ~fileDescriptor() {
        if (m_descriptor >= 0) {
            ::close(m_descriptor);
        }
    }
    int get() const { return m_descriptor; }
    int release() { return std::exchange(m_descriptor, -1); }

private:
    int m_descriptor;
};

// A write beyond the file-size limit must fail with EFBIG rather than kill the process.
class fileSizeSignalIgnored {
public:
    fileSizeSignalIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        m_active = ::sigaction(SIGXFSZ, &ignore, &m_previous) == 0;
    }
    fileSizeSignalIgnored(const fileSizeSignalIgnored&) = delete;
    fileSizeSignalIgnored& operator=(const fileSizeSignalIgnored&) = delete;
    ~fileSizeSignalIgnored() {
        if (m_active) {
            ::sigaction(SIGXFSZ, &m_previous, nullptr);
        }
    }

private:
    struct sigaction m_previous {};
    bool m_active = false;
};

bool isDirectory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string parentDirectory(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

result<void> writeAll(int descriptor, std::string_view contents, const std::string& path) {
    while (!contents.empty()) {
        const ssize_t written = ::write(descriptor, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(systemError(errno, "write " + path));
        }
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

constexpr std::string_view k_temporarySuffix = ".XXXXXX";

// The name that mkostemp gives a temporary of `base`: ".", then six letters or digits.
bool isTemporaryOf(std::string_view name, std::string_view base) {
    if (name.size() != base.size() + k_temporarySuffix.size() || !name.starts_with(base) || name[base.size()] != '.') {
        return false;
    }
    for (const char c : name.substr(base.size() + 1)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
            return false;
        }
    }
    return true;
}

bool sameFile(const struct stat& left, const struct stat& right) {
    return left.st_dev == right.st_dev && left.st_ino == right.st_ino;
}

// Whether `name` in `directory` is still the file open as `descriptor`.
bool stillNamed(int directory, const char* name, int descriptor) {
    struct stat named {};
    struct stat opened {};
    return ::fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(descriptor, &opened) == 0 &&
           sameFile(named, opened);
}

// A temporary file is held locked by its writer until it is renamed or removed, so one whose lock can be taken
// belongs to a writer that is gone. Only a regular file of `owner`'s own is a candidate: in a shared folder the
// copies of other users are theirs to clean up, and nothing they planted is opened. A file that cannot be removed
// is left; it stays a candidate for the next clean-up.
void removeIfStale(int directory, const char* name, uid_t owner) {
    struct stat named {};
    if (::fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
        named.st_uid != owner) {
        return;
    }
    const fileDescriptor handle(::openat(directory, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat opened {};
    if (handle.get() < 0 || ::fstat(handle.get(), &opened) != 0 || !sameFile(opened, named) || opened.st_uid != owner ||
        ::flock(handle.get(), LOCK_EX | LOCK_NB) != 0 || !stillNamed(directory, name, handle.get())) {
        return;
    }
    static_cast<void>(::unlinkat(directory, name, 0));
}

result<void> syncDirectory(const std::string& directory) {
    const fileDescriptor handle(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (handle.get() < 0) {
        return std::unexpected(systemError(errno, "open " + directory));
    }
    // Some file systems cannot sync a directory at all; that is no reason to fail.
    if (::fsync(handle.get()) != 0 && errno != EINVAL) {
        return std::unexpected(systemError(errno, "sync " + directory));
    }
    return {};
}

// The temporary copy that a replacement writes: open, locked from its creation on, and removed when it goes out of
// scope unless it was kept.
class lockedTemporary {
public:
    lockedTemporary(std::string path, int descriptor) : m_path(std::move(path)), m_file(descriptor) {}
    lockedTemporary(lockedTemporary&& other) noexcept
        : m_path(std::move(other.m_path)), m_file(other.m_file.release()), m_kept(std::exchange(other.m_kept, true)) {}
    lockedTemporary(const lockedTemporary&) = delete;
    lockedTemporary& operator=(const lockedTemporary&) = delete;
    lockedTemporary& operator=(lockedTemporary&&) = delete;
    ~lockedTemporary() {
        if (!m_kept) {
            ::unlink(m_path.c_str());
        }
    }
    const std::string& path() const { return m_path; }
    int descriptor() const { return m_file.get(); }
    // Close the file; false, with errno set, when that fails.
    bool close() { return ::close(m_file.release()) == 0; }
    // Leave the file in place, as it was renamed to its final name.
    void keep() { m_kept = true; }

private:
    std::string m_path;
    fileDescriptor m_file;
    bool m_kept = false;
};

// A new temporary file beside `path`, locked at once; should another run's clean-up have taken it before the lock,
// another is made. A file system without locks leaves it unlocked, and then no clean-up can lock it either.
result<lockedTemporary> createLockedTemporary(const std::string& path) {
    for (;;) {
        std::string temporary = path + std::string(k_temporarySuffix);
        const int created = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (created < 0) {
            return std::unexpected(systemError(errno, "create temporary file for " + path));
        }
        static_cast<void>(::flock(created, LOCK_EX));
        if (stillNamed(AT_FDCWD, temporary.c_str(), created)) {
            return lockedTemporary(std::move(temporary), created);
        }
        ::close(created);
    }
}

}  // namespace

result<std::string> homeDirectory() {
    const char* home = std::getenv("HOME");
    if (home == nullptr) {
        return std::unexpected(makeError("$HOME is not set"));
    }
    if (*home == '\0') {
        return std::unexpected(makeError("$HOME is empty"));
    }
    return std::string(home);
}

std::string joinPath(std::string_view directory, std::string_view name) {
    std::string path(directory);
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

result<void> createPrivateDirectories(const std::string& directory) {
    if (isDirectory(directory)) {
        return {};
    }
    std::size_t end = directory.find_first_not_of('/');
    while (end != std::string::npos) {
        end = directory.find('/', end);
        const std::string prefix = directory.substr(0, end);
        if (::mkdir(prefix.c_str(), k_privateDirectoryMode) != 0) {
            const int failure = errno;
            if (!isDirectory(prefix)) {
                return std::unexpected(systemError(failure == EEXIST ? ENOTDIR : failure, "mkdir " + prefix));
            }
        }
        end = directory.find_first_not_of('/', end == std::string::npos ? directory.size() : end);
    }
    return {};
}

result<std::string> readWholeFile(const std::string& path, std::size_t limit) {
    // Non-blocking, so that a FIFO planted in the file's place cannot stall the open.
    const fileDescriptor handle(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (handle.get() < 0) {
        return std::unexpected(systemError(errno, "open " + path));
    }
    struct stat status {};
    if (::fstat(handle.get(), &status) != 0) {
        return std::unexpected(systemError(errno, "stat " + path));
    }
    if (S_ISDIR(status.st_mode)) {
        return std::unexpected(systemError(EISDIR, "read " + path));
    }
    if (!S_ISREG(status.st_mode)) {
        return std::unexpected(makeError("read " + path + ": not a regular file"));
    }
    const auto tooLarge = [&] {
        return makeError("read " + path + ": larger than " + std::to_string(limit) + " bytes");
    };
    if (status.st_size < 0 || static_cast<std::uintmax_t>(status.st_size) > limit) {
        return std::unexpected(tooLarge());
    }
    std::string contents;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t got = ::read(handle.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(systemError(errno, "read " + path));
        }
        if (got == 0) {
            return contents;
        }
        if (contents.size() + static_cast<std::size_t>(got) > limit) {
            return std::unexpected(tooLarge());
        }
        contents.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

std::expected<void, replaceFailure> replacePrivateFile(const std::string& path, std::string_view contents) {
    const auto failed = [](replaceStep step, error cause) {
        return std::unexpected(replaceFailure{step, std::move(cause)});
    };
    // Leftovers of killed runs may hold a key; failing to remove them is no reason not to write.
    static_cast<void>(removeStaleTemporaries(path));
    auto temporary = createLockedTemporary(path);
    if (!temporary) {
        return failed(replaceStep::write, std::move(temporary.error()));
    }
    {
        const fileSizeSignalIgnored guard;
        if (auto written = writeAll(temporary->descriptor(), contents, path); !written) {
            return failed(replaceStep::write, std::move(written.error()));
        }
    }
    if (::fsync(temporary->descriptor()) != 0) {
        return failed(replaceStep::write, systemError(errno, "sync " + path));
    }
    if (::fchmod(temporary->descriptor(), k_privateFileMode) != 0) {
        return failed(replaceStep::protect, systemError(errno, "chmod " + path));
    }
    // The lock must outlive the close until the rename, or a clean-up could remove the finished file.
    const fileDescriptor lockHolder(::fcntl(temporary->descriptor(), F_DUPFD_CLOEXEC, 0));
    if (lockHolder.get() < 0) {
        return failed(replaceStep::write, systemError(errno, "lock " + temporary->path()));
    }
    if (!temporary->close()) {
        return failed(replaceStep::write, systemError(errno, "close " + path));
    }
    if (::rename(temporary->path().c_str(), path.c_str()) != 0) {
        return failed(replaceStep::write, systemError(errno, "rename " + path));
    }
    temporary->keep();
    if (auto synced = syncDirectory(parentDirectory(path)); !synced) {
        return failed(replaceStep::write, std::move(synced.error()));
    }
    return {};
}

result<void> removeFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0) {
        return std::unexpected(systemError(errno, "remove " + path));
    }
    return {};
}

result<void> removeStaleTemporaries(const std::string& path) { return removeStaleTemporariesOf(path, ::geteuid()); }

result<void> removeStaleTemporariesOf(const std::string& path, uid_t owner) {
    const std::string directory = parentDirectory(path);
    const std::string_view base = std::string_view(path).substr(path.find_last_of('/') + 1);
    struct directoryCloser {
        void operator()(DIR* opened) const { ::closedir(opened); }
    };
    const std::unique_ptr<DIR, directoryCloser> listing(::opendir(directory.c_str()));
    if (!listing) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return {};
        }
        return std::unexpected(systemError(errno, "open " + directory));
    }
    while (const dirent* entry = ::readdir(listing.get())) {
        if (isTemporaryOf(entry->d_name, base)) {
            removeIfStale(::dirfd(listing.get()), entry->d_name, owner);
        }
    }
    return {};
}

}  // namespace kelvora
