// Folder-path cleaning: an absolute path with no ".", ".." or empty parts that names what the
// argument names lexically, and cleaning it again changes nothing.

#include <vector>

#include "fuzz_checks.h"
#include "scan/folder_path.h"

namespace {

using fuzzing::check;

// The parts of `path` that remain once "." and empty parts are dropped and each ".." takes back one.
std::vector<std::string_view> lexicalParts(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view part = path.substr(at, end - at);
        at = end + 1;
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
    }
    return parts;
}

std::string joined(const std::vector<std::string_view>& parts) {
    std::string path;
    for (const std::string_view part : parts) {
        path += '/';
        path += part;
    }
    return path.empty() ? "/" : path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzzing::asText(data, size);
    // Before the first line break: the working directory; after it: the folder argument.
    const std::size_t split = input.find('\n');
    const std::string working = "/" + std::string(input.substr(0, split == std::string_view::npos ? 0 : split));
    const std::string_view folder = split == std::string_view::npos ? input : input.substr(split + 1);

    const std::string cleaned = kelvora::cleanAbsolutePath(folder, working, kelvora::pathForm::posix);
    check(cleaned.starts_with('/'), "not absolute");
    check(cleaned == "/" || !cleaned.ends_with('/'), "trailing separator");
    check(joined(lexicalParts(cleaned)) == cleaned, "a \".\", \"..\" or empty part is left");

    const std::string expected =
        joined(lexicalParts(folder.starts_with('/') ? std::string(folder) : working + "/" + std::string(folder)));
    check(cleaned == expected, "the cleaned path names another place than the argument");
    check(kelvora::cleanAbsolutePath(cleaned, working, kelvora::pathForm::posix) == cleaned,
          "cleaning twice changes the path");
    check(kelvora::cleanAbsolutePath(cleaned, "/elsewhere", kelvora::pathForm::posix) == cleaned,
          "an absolute path depends on the working folder");
    return 0;
}
