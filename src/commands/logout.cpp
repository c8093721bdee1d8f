#include "commands/commands.h"

namespace kelvora {

result<void> logout() { return std::unexpected(makeError("not implemented")); }

}  // namespace kelvora
