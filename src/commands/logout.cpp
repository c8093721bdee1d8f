#include "commands/logout.h"

#include <cstdio>

#include "base/console.h"
#include "store/config.h"
#include "store/private_files.h"

namespace kelvora {

result<void> logout() {
    const auto path = configPath(createDirectory::no);
    if (!path) {
        return std::unexpected(path.error());
    }
    if (auto removed = removeFile(*path); !removed && !isNotFound(removed.error())) {
        return std::unexpected(wrapError("remove config", std::move(removed.error())));
    }
    // Runs of pair that were killed may have left temporary copies, each holding a key. Whether the program is
    // unpaired is the pairing file's alone, so a copy that cannot be cleaned up now does not fail the logout.
    static_cast<void>(removeStaleTemporaries(*path));
    printLine(stdout, "Unpaired.");
    return {};
}

}  // namespace kelvora
