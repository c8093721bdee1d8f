#include "commands/commands.h"

namespace kelvora {

result<void> pair() { return std::unexpected(makeError("not implemented")); }

}  // namespace kelvora
