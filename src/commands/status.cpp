#include "commands/commands.h"

namespace kelvora {

result<void> showStatus() { return std::unexpected(makeError("not implemented")); }

}  // namespace kelvora
