/*
 * Both probes fail at once with a fixed error and send no request.
 */
#include "api/probes.h"

namespace kelvora {

result<std::string> apiPing() { return std::unexpected(makeError("not implemented")); }
result<int> sessionProbe(std::string_view) { return std::unexpected(makeError("not implemented")); }

}  // namespace kelvora
