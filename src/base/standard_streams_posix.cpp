#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/standard_streams.h"

namespace kelvora {

void reserveStandardStreams() {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // Opened against the stream's direction: reads of a closed input and writes to a closed output still fail.
        const int flags = descriptor == STDIN_FILENO ? O_WRONLY : O_RDONLY;
        const int opened = open("/dev/null", flags);
        if (opened != -1 && opened != descriptor) {
            dup2(opened, descriptor);
            close(opened);
        }
    }
}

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
