#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvora {

// The current user's home directory.
result<std::string> homeDirectory();

// `directory` and `name` joined with the platform's path separator.
std::string joinPath(std::string_view directory, std::string_view name);

// Create `directory` and its missing parents, readable by the owner only; existing ones are left alone.
result<void> createPrivateDirectories(const std::string& directory);

// The whole contents of the regular file `path`, refusing files larger than `limit` bytes.
result<std::string> readWholeFile(const std::string& path, std::size_t limit);

enum class replaceStep { write, protect };

// A failed replacement: the step that failed and why.
struct replaceFailure {
    replaceStep Step;
    error Cause;
};

// Replace `path` whole with `contents` as an owner-only file through a temporary file and a rename; a failure
// before the rename leaves `path` as it was.
std::expected<void, replaceFailure> replacePrivateFile(const std::string& path, std::string_view contents);

// Remove the file `path`.
result<void> removeFile(const std::string& path);

// Remove the temporary files that replacements of `path` left behind when their process was killed; one that a
// replacement running at this moment still writes is kept. Only the current user's own regular files named as those
// temporaries are touched, and one that cannot be removed is skipped: the only failure is a folder that cannot be
// listed. replacePrivateFile does this first by itself.
result<void> removeStaleTemporaries(const std::string& path);

}  // namespace kelvora
