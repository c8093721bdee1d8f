/*
 * Edits the arguments in place before they are dispatched, and only when the first is exactly
 * `sync`.
 */
#include "main/windows_argument_rule.h"

namespace kelvora {

void mendFolderArguments(std::span<std::string> args) {
    if (args.empty() || args.front() != "sync") {
        return;
    }
    for (std::string& arg : args.subspan(1)) {
        if (!arg.empty() && arg.front() != '-' && arg.back() == '"') {
            arg.back() = '\\';
        }
    }
}

}  // namespace kelvora
