/*
 * Flushes the stream and also checks its error flag, which reveals earlier failed writes; EIO
 * stands in when errno stayed 0.
 */
#include <cerrno>

#include "base/standard_streams.h"

namespace kelvora {

result<void> finishOutput(std::FILE* stream) {
    errno = 0;
    const bool flushed = std::fflush(stream) == 0;
    const int cause = errno;
    if (flushed && std::ferror(stream) == 0) {
        return {};
    }
    return std::unexpected(systemError(cause != 0 ? cause : EIO, "write output"));
}

}  // namespace kelvora
