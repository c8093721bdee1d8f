/*
 * Inspects trust paths through stat and directory listings and does not open the files themselves,
 * so a FIFO without a writer does not block the check. Both public functions walk the
 * colon-separated list with anyOfFolders, which stops as soon as its visitor returns true. One
 * visitor looks for a hashed name of the wrong file type, the other for any hashed name at all. No
 * state outlives a call.
 */
#include "api/trust_files_posix.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>

namespace kelvora {
namespace {

struct directoryCloser {
    void operator()(DIR* directory) const { closedir(directory); }
};

bool existsAsOtherThanRegular(const std::string& path) {
    struct stat status {};
    // stat follows symbolic links, so a link to a regular file passes; a name that cannot be
    // examined gives false.
    return ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The names OpenSSL opens in a trust folder: an eight-digit subject hash, a dot, an optional r (a revocation
// list) and a sequence number.
bool isHashedName(std::string_view name) {
    // Ten characters is the shortest match, as in "1a2b3c4d.0", and guarantees that number.front()
    // below has a character to read.
    if (name.size() < 10 || name[8] != '.') {
        return false;
    }
    for (const char c : name.substr(0, 8)) {
        if (!isHexDigit(c)) {
            return false;
        }
    }
    std::string_view number = name.substr(9);
    if (number.front() == 'r') {
        number.remove_prefix(1);
    }
    // "1a2b3c4d.r" gets this far but is refused, as nothing is left after the r.
    return !number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos;
}

result<void> checkFolder(const std::string& folder) {
    const std::unique_ptr<DIR, directoryCloser> directory(::opendir(folder.c_str()));
    if (!directory) {
        // A folder that cannot be opened counts as passed, not as an error.
        return {};
    }
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string_view name = entry->d_name;
        if (!isHashedName(name)) {
            continue;
        }
        const std::string path = folder + "/" + std::string(name);
        if (existsAsOtherThanRegular(path)) {
            return std::unexpected(makeError("trust file " + path + " is not a regular file"));
        }
    }
    return {};
}

bool folderHoldsHashedName(const std::string& folder) {
    const std::unique_ptr<DIR, directoryCloser> directory(::opendir(folder.c_str()));
    if (!directory) {
        return false;
    }
    while (const dirent* entry = ::readdir(directory.get())) {
        if (isHashedName(entry->d_name)) {
            return true;
        }
    }
    return false;
}

// Call `visit` with each folder of the list `folders` (separated by colons, empty entries skipped) until it returns
// true; tells whether it did.
template <typename visitor>
bool anyOfFolders(std::string_view folders, const visitor& visit) {
    while (true) {
        const auto colon = folders.find(':');
        // Without a colon, substr takes the whole rest; "a::b" visits a, then b.
        if (const auto folder = folders.substr(0, colon); !folder.empty() && visit(std::string(folder))) {
            return true;
        }
        if (colon == std::string_view::npos) {
            return false;
        }
        folders.remove_prefix(colon + 1);
    }
}

}  // namespace

result<void> checkTrustFiles(const char* file, const char* folders) {
    if (file != nullptr && existsAsOtherThanRegular(file)) {
        return std::unexpected(makeError("trust file " + std::string(file) + " is not a regular file"));
    }
    if (folders == nullptr) {
        return {};
    }
    result<void> checked;
    anyOfFolders(folders, [&checked](const std::string& folder) {
        checked = checkFolder(folder);
        // True on failure ends the walk, so checked keeps the first error.
        return !checked;
    });
    return checked;
}

bool holdsHashedNames(const char* folders) { return anyOfFolders(folders, folderHoldsHashedName); }

}  // namespace kelvora
