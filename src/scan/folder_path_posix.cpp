/*
 * Makes a folder absolute by text against getcwd, and separately asks stat what a path names.
 */
#include "scan/folder_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace kelvora {

std::string absoluteFolder(std::string_view folder) {
    // An absolute folder needs no working directory, so it still resolves when getcwd would fail.
    if (!folder.empty() && folder.front() == '/') {
        return cleanAbsolutePath(folder, {}, pathForm::posix);
    }
    // Given null, getcwd allocates the buffer itself, so free must release it.
    const std::unique_ptr<char, decltype(&std::free)> working(getcwd(nullptr, 0), &std::free);
    if (!working) {
        return {};
    }
    return cleanAbsolutePath(folder, working.get(), pathForm::posix);
}

result<folderKind> examineFolder(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return std::unexpected(systemError(errno, "stat " + path));
    }
    return S_ISDIR(status.st_mode) ? folderKind::directory : folderKind::other;
}

}  // namespace kelvora
