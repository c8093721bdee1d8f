#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace kelvora {

namespace scratchRemoval {

// Gives the owner every right on the folder `name` in `parent`, which the test may have taken away, and opens it.
inline int openForRemoval(int parent, const char* name) {
    // Follows a link, but `name` was seen as a folder itself.
    ::fchmodat(parent, name, S_IRWXU, 0);
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Removes what the open folder `folder` holds but folders, and puts the name of one folder it holds in
// `subfolder` (left empty when it holds none). Returns 0, or the errno of the step that failed, named in `step`.
inline int removeFilesIn(int folder, std::string& subfolder, std::string& step) {
    const int listed = ::dup(folder);
    DIR* listing = listed < 0 ? nullptr : ::fdopendir(listed);
    if (listing == nullptr) {
        const int failure = errno;
        if (listed >= 0) {
            ::close(listed);
        }
        step = "list";
        return failure;
    }
    int failure = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat status {};
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            failure = errno;
            step = "stat " + name;
            break;
        }
        if (S_ISDIR(status.st_mode)) {
            subfolder = name;
        } else if (::unlinkat(folder, name.c_str(), 0) != 0) {
            failure = errno;
            step = "unlink " + name;
            break;
        }
    }
    ::closedir(listing);
    return failure;
}

// Removes `root` and everything below it; returns an empty text, or what failed. A tree far deeper than the
// longest path the system takes, or than the descriptors the process may hold (a test may leave a low limit), is
// walked one folder at a time, each opened from its parent or from the one below it: no path is ever longer than
// one name, and at most two descriptors are open.
inline std::string removeTree(const std::filesystem::path& root) {
    ::chmod(root.c_str(), S_IRWXU);
    int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        return errno == ENOENT ? std::string() : "open: " + std::string(std::strerror(errno));
    }
    // The names of the folders from `root` down to `folder`.
    std::vector<std::string> below;
    std::string failed;
    for (;;) {
        std::string subfolder;
        std::string step;
        if (const int failure = removeFilesIn(folder, subfolder, step); failure != 0) {
            failed = step + ": " + std::strerror(failure);
            break;
        }
        if (!subfolder.empty()) {
            const int inner = openForRemoval(folder, subfolder.c_str());
            if (inner < 0) {
                failed = "open " + subfolder + ": " + std::strerror(errno);
                break;
            }
            ::close(folder);
            folder = inner;
            below.push_back(subfolder);
            continue;
        }
        if (below.empty()) {
            break;
        }
        const int outer = ::openat(folder, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (outer < 0) {
            failed = "open .. of " + below.back() + ": " + std::strerror(errno);
            break;
        }
        ::close(folder);
        folder = outer;
        if (::unlinkat(folder, below.back().c_str(), AT_REMOVEDIR) != 0) {
            failed = "rmdir " + below.back() + ": " + std::strerror(errno);
            break;
        }
        below.pop_back();
    }
    ::close(folder);
    if (!failed.empty()) {
        return failed + " (" + std::to_string(below.size()) + " levels down)";
    }
    return ::rmdir(root.c_str()) == 0 ? std::string() : "rmdir: " + std::string(std::strerror(errno));
}

}  // namespace scratchRemoval

// A folder of the test's own under the temporary folder, removed with everything in it when the test ends, however
// it ends: a failed assertion leaves nothing behind either.
class scratchFolder {
public:
    // Make a new empty folder named `prefix` and six random characters.
    explicit scratchFolder(const std::string& prefix = "kelvora-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            // GoogleTest reports the exception as the test's failure, before the test has made anything.
            throw std::system_error(errno, std::generic_category(), "make scratch folder " + pattern);
        }
        m_path = pattern;
    }
    // Remove the folder and all it holds, whatever the test left there and with whatever permissions.
    ~scratchFolder() {
        if (const std::string failed = scratchRemoval::removeTree(m_path); !failed.empty()) {
            ADD_FAILURE() << "scratch folder " << m_path << " is left behind: " << failed;
        }
    }
    scratchFolder(const scratchFolder&) = delete;
    scratchFolder& operator=(const scratchFolder&) = delete;

    // The folder's absolute path.
    const std::filesystem::path& path() const { return m_path; }
    // The path of `relative` inside the folder.
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return m_path / relative; }

private:
    std::filesystem::path m_path;
};

}  // namespace kelvora
