/*
 * Appends a path to a root part by part, resolving "." and ".." from the text alone, without
 * looking at the file system.
 */
#include "commands/folder_walk.h"

#include <algorithm>

namespace kelvora {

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
            // With root "/" and rest "a/../b", the separator found is at 0, below the base of 1,
            // so "/a" shrinks to "/" and the result is "/b".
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

}  // namespace kelvora
