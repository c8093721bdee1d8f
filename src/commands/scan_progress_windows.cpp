#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/console.h"
#include "commands/scan_progress.h"

namespace kelvora {
namespace {

// Shared with the console control handler, which runs on a thread of its own.
std::atomic<std::size_t> g_shownLength{0};
std::atomic<bool> g_shownPlain{false};
std::array<char, 512> g_note{};
std::atomic<std::size_t> g_noteLength{0};
bool g_handlerInstalled = false;

// The console whose mode the run changed, and the mode to put back.
std::atomic<HANDLE> g_errorConsole{nullptr};
DWORD g_errorConsoleMode = 0;

HANDLE standardError() { return GetStdHandle(STD_ERROR_HANDLE); }

void writeAll(const char* data, std::size_t length) {
    DWORD written = 0;
    WriteConsoleA(standardError(), data, static_cast<DWORD>(length), &written, nullptr);
}

void restoreConsoleMode() {
    if (HANDLE console = g_errorConsole.load(); console != nullptr) {
        SetConsoleMode(console, g_errorConsoleMode);
    }
}

// One handler for both jobs, so that the line is erased while the console still takes control sequences.
BOOL WINAPI eraseAndEnd(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        restoreConsoleMode();
        return FALSE;
    }
    if (const std::size_t shown = g_shownLength.load(); shown > 0 && g_shownPlain.load()) {
        std::array<char, 512> blanks{};
        blanks.fill(' ');
        writeAll("\r", 1);
        writeAll(blanks.data(), std::min(shown, blanks.size()));
        writeAll("\r", 1);
    } else if (shown > 0) {
        writeAll("\r\033[J", 4);
    }
    writeAll(g_note.data(), g_noteLength.load());
    restoreConsoleMode();
    // The default handler then ends the process as Ctrl+C always does.
    return FALSE;
}

void installInterruptHandler() {
    if (!g_handlerInstalled) {
        g_handlerInstalled = SetConsoleCtrlHandler(eraseAndEnd, TRUE) != 0;
    }
}

}  // namespace

// The progress line erases itself with an escape sequence, which the classic console only understands with
// virtual-terminal processing: it is turned on for the run and the console's own mode is put back at the end.
// A console that refuses it gets blanks instead.
bool standardErrorIsTerminal() {
    HANDLE console = standardError();
    DWORD mode = 0;
    if (GetConsoleMode(console, &mode) == 0) {
        return false;
    }
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 || g_errorConsole.load() != nullptr) {
        return true;
    }
    if (SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
        g_errorConsoleMode = mode;
        g_errorConsole = console;
        std::atexit(restoreConsoleMode);
        installInterruptHandler();
    }
    return true;
}

// A console erases with control sequences only when it was asked to take them; otherwise blanks overwrite the line.
bool terminalTakesControls() {
    DWORD mode = 0;
    return GetConsoleMode(standardError(), &mode) != 0 && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// A console has no job control, so the program is always in front.
terminalView viewTerminal() {
    terminalView view;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(standardError(), &info) != 0 && info.srWindow.Right >= info.srWindow.Left) {
        view.width = static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    }
    return view;
}

void writeTransient(std::string_view bytes, std::size_t shownLength, bool plain) {
    if (!bytes.empty()) {
        writeText(stderr, bytes);
        std::fflush(stderr);
    }
    if (shownLength > 0) {
        installInterruptHandler();
    }
    g_shownPlain = plain;
    g_shownLength = shownLength;
}

void keepInterruptNote(std::string_view text) {
    g_noteLength = 0;
    const std::size_t length = std::min(text.size(), g_note.size());
    std::memcpy(g_note.data(), text.data(), length);
    if (length > 0) {
        installInterruptHandler();
    }
    g_noteLength = length;
}

// A console has no job control: a line is never taken away by a suspend.
bool takeLostLine() { return false; }

std::int64_t coarseMilliseconds() { return static_cast<std::int64_t>(GetTickCount64()); }

}  // namespace kelvora
