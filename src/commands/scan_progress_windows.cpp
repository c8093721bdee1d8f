#include <windows.h>

#include <cstdlib>

#include "commands/scan_progress.h"

namespace kelvora {
namespace {

HANDLE g_errorConsole = nullptr;
DWORD g_errorConsoleMode = 0;

void restoreConsoleMode() { SetConsoleMode(g_errorConsole, g_errorConsoleMode); }

BOOL WINAPI restoreOnInterrupt(DWORD) {
    restoreConsoleMode();
    return FALSE;
}

}  // namespace

// The progress line erases itself with an escape sequence, which the classic console only understands with
// virtual-terminal processing: it is turned on for the run and the console's own mode is put back at the end.
// A console that cannot do it shows no progress line.
bool standardErrorIsTerminal() {
    HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(console, &mode) == 0) {
        return false;
    }
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 || g_errorConsole != nullptr) {
        return true;
    }
    if (SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) {
        return false;
    }
    g_errorConsole = console;
    g_errorConsoleMode = mode;
    std::atexit(restoreConsoleMode);
    SetConsoleCtrlHandler(restoreOnInterrupt, TRUE);
    return true;
}

std::int64_t coarseMilliseconds() { return static_cast<std::int64_t>(GetTickCount64()); }

}  // namespace kelvora
