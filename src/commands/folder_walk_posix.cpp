/*
 * Walks a folder tree depth first on one thread and adds its regular files to a tally; helpers
 * make a folder argument absolute and tell a folder from anything else. The walk loops over an
 * explicit stack of open directories instead of recursing: a directory is listed completely and
 * sorted on entry, its entries are then visited in turn, and its descriptor is closed when they
 * run out. Entries are examined and opened relative to their parent's descriptor. A failed stat,
 * open or read ends the walk with an error whose path is rebuilt from the positions in the stack.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "commands/folder_walk.h"

namespace kelvora {
namespace {

constexpr std::size_t k_listingBufferBytes = 64 * 1024;
constexpr unsigned k_entriesPerProgressCheck = 32;
// O_NOFOLLOW makes the open fail if an entry listed as a directory has since become a symbolic
// link, and O_DIRECTORY if it has become a file.
constexpr int k_openDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Holds an offset instead of a pointer, because the string with the names may move its characters
// as it grows.
struct nameRef {
    std::size_t offset = 0;
    std::size_t length = 0;
    unsigned char type = DT_UNKNOWN;
};

// One open directory of the walk: its sorted names and the one being visited.
struct directoryLevel {
    int fd = -1;
    std::string names;
    std::vector<nameRef> entries;
    // Index of the entry to visit next: the current one is at next - 1, and the directory is done
    // when this reaches entries.size().
    std::size_t next = 0;
};

std::string_view nameAt(const directoryLevel& level, const nameRef& ref) {
    return {level.names.data() + ref.offset, ref.length};
}

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Holding one descriptor per level, a deep tree can pass the default soft limit; the walk
// lifts it to the hard limit for its own run.
struct openFileLimit {
    rlimit saved{};
    bool raised = false;

    openFileLimit() {
        if (getrlimit(RLIMIT_NOFILE, &saved) == 0 && saved.rlim_cur < saved.rlim_max) {
            rlimit lifted = saved;
            lifted.rlim_cur = saved.rlim_max;
            // Set only when the limit really changed, so the destructor restores nothing
            // otherwise; on failure the walk goes on under the old limit.
            raised = setrlimit(RLIMIT_NOFILE, &lifted) == 0;
        }
    }
    ~openFileLimit() {
        if (raised) {
            setrlimit(RLIMIT_NOFILE, &saved);
        }
    }
    openFileLimit(const openFileLimit&) = delete;
    openFileLimit& operator=(const openFileLimit&) = delete;
};

class treeWalk {
public:
    treeWalk(const std::string& root, scanTally& tally, scanProgress& progress)
        : root_(root), tally_(tally), progress_(progress), buffer_(std::make_unique<char[]>(k_listingBufferBytes)) {}
    ~treeWalk() {
        // Counts to depth_ and not levels_.size(): the levels beyond it were closed already and
        // are kept only for reuse.
        for (std::size_t level = 0; level < depth_; ++level) {
            close(levels_[level].fd);
        }
    }
    treeWalk(const treeWalk&) = delete;
    treeWalk& operator=(const treeWalk&) = delete;

    result<void> run() {
        struct stat status {};
        if (fstatat(AT_FDCWD, root_.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return failure("lstat", 0);
        }
        // A root that is a file or a symbolic link is no error; it just adds nothing to the tally.
        if (!S_ISDIR(status.st_mode)) {
            return {};
        }
        if (auto entered = enter(AT_FDCWD, root_.c_str()); !entered) {
            return entered;
        }
        while (depth_ > 0) {
            directoryLevel& level = levels_[depth_ - 1];
            if (level.next == level.entries.size()) {
                close(level.fd);
                --depth_;
                continue;
            }
            // Advanced before the entry is handled, since relativePath finds the current entry at
            // next - 1.
            const nameRef entry = level.entries[level.next++];
            const char* name = level.names.data() + entry.offset;
            if (progress_.enabled && ++sinceProgressCheck_ == k_entriesPerProgressCheck) {
                sinceProgressCheck_ = 0;
                updateProgress(progress_, tally_);
            }
            unsigned char type = entry.type;
            // A regular file needs the call for its size, and DT_UNKNOWN because some file systems
            // do not report types. Links, sockets and other types are passed over without one.
            if (type == DT_REG || type == DT_UNKNOWN) {
                if (fstatat(level.fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                    return failure("lstat", depth_);
                }
                if (S_ISREG(status.st_mode)) {
                    addFile(status.st_size, name, entry.length);
                    continue;
                }
                type = S_ISDIR(status.st_mode) ? DT_DIR : DT_UNKNOWN;
            }
            if (type == DT_DIR) {
                // Entering may grow levels_ and so invalidate `level` and `name`; neither may be
                // used after this call.
                if (auto entered = enter(level.fd, name); !entered) {
                    return entered;
                }
            }
        }
        return {};
    }

private:
    result<void> enter(int parent, const char* name) {
        const int fd = openat(parent, name, k_openDirectoryFlags);
        if (fd < 0) {
            return failure("open", depth_);
        }
        if (depth_ == levels_.size()) {
            levels_.emplace_back();
        }
        // The level counts as open before it is read, so that the destructor closes its descriptor
        // if the listing fails.
        directoryLevel& level = levels_[depth_++];
        level.fd = fd;
        if (!readNames(level)) {
            return failure("read", depth_ - 1);
        }
        return {};
    }

    // Reads the whole directory into `level`, whose string and vector keep their capacity from
    // earlier directories. On false, errno still holds the cause for failure().
    bool readNames(directoryLevel& level) {
        level.names.clear();
        level.entries.clear();
        level.next = 0;
        char* const buffer = buffer_.get();
        for (;;) {
            const ssize_t got = getdents64(level.fd, buffer, k_listingBufferBytes);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return false;
            }
            if (got == 0) {
                break;
            }
            for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
                unsigned short recordLength = 0;
                std::memcpy(&recordLength, buffer + at + offsetof(dirent64, d_reclen), sizeof recordLength);
                const auto type = static_cast<unsigned char>(buffer[at + offsetof(dirent64, d_type)]);
                const char* name = buffer + at + offsetof(dirent64, d_name);
                // Must come before the skip below, or the loop would stay on the "." record
                // forever.
                at += recordLength;
                if (isDotOrDotDot(name)) {
                    continue;
                }
                const std::size_t length = std::strlen(name);
                level.entries.push_back(nameRef{level.names.size(), length, type});
                // The terminating NUL is stored too, so a name can go straight to fstatat and
                // openat: "a" and "bc" get offsets 0 and 2.
                level.names.append(name, length + 1);
            }
        }
        // Sorting by bytes makes the order of the visit independent of the order in which the file
        // system lists names.
        std::sort(level.entries.begin(), level.entries.end(), [&level](const nameRef& first, const nameRef& second) {
            return nameAt(level, first) < nameAt(level, second);
        });
        return true;
    }

    void addFile(std::int64_t size, const char* name, std::size_t length) {
        countFile(tally_, size);
        // The path is built only for a file that may be kept. With "a", "b" and "f.txt" being
        // visited, depth_ is 3, relativePath(2) gives "a/b", and the result is "a/b/f.txt".
        if (mayJoinLargest(tally_, size)) {
            std::string path = relativePath(depth_ - 1);
            if (!path.empty()) {
                path += '/';
            }
            path.append(name, length);
            offerLargest(tally_, fileEntry{std::move(path), size});
        }
    }

    // The path of the entries being visited in the first `count` levels, relative to the root.
    std::string relativePath(std::size_t count) const {
        std::string path;
        for (std::size_t level = 0; level < count; ++level) {
            const directoryLevel& open = levels_[level];
            if (level > 0) {
                path += '/';
            }
            // Requires that each of these levels has begun visiting an entry, as next - 1 would
            // wrap around at 0.
            path += nameAt(open, open.entries[open.next - 1]);
        }
        return path;
    }

    std::unexpected<error> failure(std::string_view operation, std::size_t count) const {
        // Saved first, because building the strings below may change errno.
        const int cause = errno;
        std::string path = root_;
        if (count > 0) {
            if (path.back() != '/') {
                path += '/';
            }
            path += relativePath(count);
        }
        return std::unexpected(systemError(cause, std::string(operation) + " " + path));
    }

    const std::string& root_;
    scanTally& tally_;
    scanProgress& progress_;
    std::unique_ptr<char[]> buffer_;
    std::vector<directoryLevel> levels_;
    std::size_t depth_ = 0;
    unsigned sinceProgressCheck_ = 0;
};

}  // namespace

std::string cleanAbsolutePath(std::string_view folder, std::string_view workingDirectory) {
    std::string joined;
    if (folder.empty() || folder.front() != '/') {
        joined = workingDirectory;
        joined += '/';
    }
    joined += folder;
    return appendCleanParts("/", joined, '/');
}

std::string absoluteFolder(std::string_view folder) {
    if (!folder.empty() && folder.front() == '/') {
        return cleanAbsolutePath(folder, {});
    }
    // With a null buffer getcwd allocates the result itself, hence the release through free. An
    // empty result tells the caller that the working directory is not available.
    const std::unique_ptr<char, decltype(&std::free)> working(getcwd(nullptr, 0), &std::free);
    if (!working) {
        return {};
    }
    return cleanAbsolutePath(folder, working.get());
}

result<folderKind> examineFolder(const std::string& path) {
    struct stat status {};
    // Unlike the walk, this follows a symbolic link, so a link to a folder counts as a directory
    // here.
    if (stat(path.c_str(), &status) != 0) {
        return std::unexpected(systemError(errno, "stat " + path));
    }
    return S_ISDIR(status.st_mode) ? folderKind::directory : folderKind::other;
}

result<void> walkFolder(const std::string& root, scanTally& tally, scanProgress& progress) {
    // Declared before the walk, so the limit is raised before the first open and restored after
    // the walk has closed its descriptors.
    const openFileLimit limit;
    treeWalk walk(root, tally, progress);
    return walk.run();
}

}  // namespace kelvora
