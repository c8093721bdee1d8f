#include "commands/commands.h"

namespace kelvora {

result<void> scanFolder(std::string_view) { return std::unexpected(makeError("not implemented")); }

}  // namespace kelvora
