#include <time.h>
#include <unistd.h>

#include "commands/scan_progress.h"

namespace kelvora {

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

std::int64_t coarseMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace kelvora
