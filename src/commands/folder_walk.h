#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "commands/scan_progress.h"
#include "commands/scan_tally.h"

namespace kelvora {

// `folder` as an absolute path without ".", ".." or empty parts, taking a relative one from
// `workingDirectory`; symbolic links are left as they are.
std::string cleanAbsolutePath(std::string_view folder, std::string_view workingDirectory);

// `root` followed by the parts of `rest` split at `separator`, without empty parts, "." or "..", where ".." drops
// the part before it but never goes above `root`.
std::string appendCleanParts(std::string root, std::string_view rest, char separator);

// `folder` made absolute from the current working directory and cleaned; empty when that
// directory cannot be found out.
std::string absoluteFolder(std::string_view folder);

enum class folderKind { directory, other };

// What `path` names, following symbolic links; the error names the path.
result<folderKind> examineFolder(const std::string& path);

// The threads a folder scan uses: one per CPU the process may run on, up to a cap.
std::size_t scanThreadCount();

// Count the regular files of the tree at `root` into `tally` on `threads` threads, following no
// symbolic link (the root's own included) and opening no file. When entries cannot be examined or
// listed, the walk fails with the error of the one a depth-first walk in byte order of the names
// meets first, naming its absolute path; the tally is then left as it was.
result<void> walkFolder(const std::string& root, scanTally& tally, scanProgress& progress,
                        std::size_t threads = scanThreadCount());

}  // namespace kelvora
