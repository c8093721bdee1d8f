#include "store/private_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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
    std::string temporary = path + ".XXXXXX";
    fileDescriptor handle(::mkostemp(temporary.data(), O_CLOEXEC));
    if (handle.get() < 0) {
        return failed(replaceStep::write, systemError(errno, "create temporary file for " + path));
    }
    struct removeUnlessKept {
        const std::string& path;
        bool keep = false;
        ~removeUnlessKept() {
            if (!keep) {
                ::unlink(path.c_str());
            }
        }
    } cleanup{temporary};
    {
        const fileSizeSignalIgnored guard;
        if (auto written = writeAll(handle.get(), contents, path); !written) {
            return failed(replaceStep::write, std::move(written.error()));
        }
    }
    if (::fsync(handle.get()) != 0) {
        return failed(replaceStep::write, systemError(errno, "sync " + path));
    }
    if (::fchmod(handle.get(), k_privateFileMode) != 0) {
        return failed(replaceStep::protect, systemError(errno, "chmod " + path));
    }
    if (::close(handle.release()) != 0) {
        return failed(replaceStep::write, systemError(errno, "close " + path));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return failed(replaceStep::write, systemError(errno, "rename " + path));
    }
    cleanup.keep = true;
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

}  // namespace kelvora
