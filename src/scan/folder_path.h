#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvora {

// How a path is written. POSIX: "/" is the root and the separator. Windows: the root is a drive ("C:\"), a UNC
// share ("\\server\share\") or the current drive's "\", and "\" or "/" separates, written as "\".
enum class pathForm { posix, windows };

// `folder` as an absolute path in `form` without ".", ".." or empty parts, taking a relative one from
// `workingDirectory`; symbolic links are left as they are.
std::string cleanAbsolutePath(std::string_view folder, std::string_view workingDirectory, pathForm form);

// `root` followed by the parts of `rest` split at `separator`, without empty parts, "." or "..", where ".." drops
// the part before it but never goes above `root`.
std::string appendCleanParts(std::string root, std::string_view rest, char separator);

// The length of the root part of the Windows path `path`: "C:\", "\\server\share\" or "\"; 0 when it is relative.
std::size_t windowsRootLength(std::string_view path);

// `folder` made absolute from the current working directory and cleaned; empty when that
// directory cannot be found out.
std::string absoluteFolder(std::string_view folder);

enum class folderKind { directory, other };

// What `path` names, following symbolic links; the error names the path.
result<folderKind> examineFolder(const std::string& path);

}  // namespace kelvora
