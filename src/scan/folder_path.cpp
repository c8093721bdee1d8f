/*
 * Cleans paths as text alone, without asking the file system. Both forms first join a relative
 * folder to the working directory, then hand the root and the remaining text to appendCleanParts,
 * which rebuilds the path part by part. The root's length is the floor that ".." cannot cut below.
 */
#include "scan/folder_path.h"

#include <algorithm>

#include "base/text.h"

namespace kelvora {
namespace {

std::string cleanPosixPath(std::string_view folder, std::string_view workingDirectory) {
    std::string joined;
    if (folder.empty() || folder.front() != '/') {
        joined = workingDirectory;
        joined += '/';
    }
    joined += folder;
    return appendCleanParts("/", joined, '/');
}

std::string cleanWindowsPath(std::string_view folder, std::string_view workingDirectory) {
    std::string joined;
    if (windowsRootLength(folder) == 0) {
        joined = workingDirectory;
        joined += '\\';
    }
    joined += folder;
    std::replace(joined.begin(), joined.end(), '/', '\\');
    const std::size_t root = windowsRootLength(joined);
    std::string cleaned = joined.substr(0, root);
    // A share such as "\\server\share" gains its closing separator here; "C:" stays bare, since
    // "C:\" would name the drive's root instead of its current folder.
    if (!cleaned.empty() && cleaned.back() != '\\' && cleaned.back() != ':') {
        cleaned += '\\';
    }
    return appendCleanParts(std::move(cleaned), std::string_view(joined).substr(root), '\\');
}

}  // namespace

std::string cleanAbsolutePath(std::string_view folder, std::string_view workingDirectory, pathForm form) {
    return form == pathForm::posix ? cleanPosixPath(folder, workingDirectory)
                                   : cleanWindowsPath(folder, workingDirectory);
}

std::string appendCleanParts(std::string root, std::string_view rest, char separator) {
    std::string cleaned = std::move(root);
    const std::size_t base = cleaned.size();
    std::size_t at = 0;
    while (at < rest.size()) {
        const std::size_t end = std::min(rest.find(separator, at), rest.size());
        const std::string_view part = rest.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            const std::size_t last = cleaned.rfind(separator);
            // The root's own separator lies before `base`, so for "/" and "a/../../b" both ".."
            // resize to 1, leaving "/" and in the end "/b".
            cleaned.resize(last == std::string::npos || last < base ? base : last);
            continue;
        }
        if (cleaned.size() > base) {
            cleaned += separator;
        }
        cleaned += part;
    }
    return cleaned;
}

std::size_t windowsRootLength(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':') {
        return path.size() >= 3 && isWindowsSeparator(path[2]) ? 3 : 2;
    }
    if (path.size() >= 2 && isWindowsSeparator(path[0]) && isWindowsSeparator(path[1])) {
        std::size_t at = 2;
        for (int part = 0; part < 2 && at <= path.size(); ++part) {
            const std::size_t end = path.find_first_of("\\/", at);
            // Without a further separator this steps past the end, which stops the loop; the min
            // below then brings "\\server\share" back from 15 to 14.
            at = end == std::string_view::npos ? path.size() + 1 : end + 1;
        }
        return std::min(at, path.size());
    }
    return !path.empty() && isWindowsSeparator(path[0]) ? 1 : 0;
}

}  // namespace kelvora
