#include <windows.h>

#include <cerrno>
#include <cstdlib>

#include "base/standard_streams.h"
#include "base/win32.h"

namespace kelvora {

// Windows hands out handles, not the lowest free descriptor, so a closed stream cannot be taken over.
void reserveStandardStreams() {}

result<void> finishOutput(std::FILE* stream) {
    errno = 0;
    const bool flushed = std::fflush(stream) == 0;
    const int cause = errno;
    const auto systemCause = static_cast<DWORD>(_doserrno);
    if (const DWORD console = consoleWriteFailure(stream); console != 0) {
        return std::unexpected(windowsError(console, "write output"));
    }
    if (flushed && std::ferror(stream) == 0) {
        return {};
    }
    // The C runtime reports a pipe whose reader went away as an invalid argument; the system's code tells.
    if (systemCause == ERROR_NO_DATA || systemCause == ERROR_BROKEN_PIPE || systemCause == ERROR_PIPE_NOT_CONNECTED ||
        cause == EPIPE) {
        return std::unexpected(
            error{"write output: the reader has gone", nullptr, std::make_error_code(std::errc::broken_pipe)});
    }
    return std::unexpected(systemError(cause != 0 ? cause : EIO, "write output"));
}

}  // namespace kelvora
