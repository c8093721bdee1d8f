#include "commands/human_size.h"

namespace kelvora {

std::string humanSize(std::int64_t bytes) { return std::to_string(bytes) + " B"; }

}  // namespace kelvora
