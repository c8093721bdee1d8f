#include <windows.h>

#include "commands/scan_progress.h"

namespace kelvora {

bool standardErrorIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::int64_t coarseMilliseconds() { return static_cast<std::int64_t>(GetTickCount64()); }

}  // namespace kelvora
