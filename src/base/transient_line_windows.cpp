#include "base/transient_line.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/console.h"
#include "base/windows_console_rule.h"

namespace kelvora {
namespace {

// Shared with the console control handler, which runs on a thread of its own.
std::atomic<std::size_t> g_shownLength{0};
std::atomic<bool> g_shownPlain{false};
std::array<char, 512> g_note{};  // transientLine::k_noteRoom
std::atomic<std::size_t> g_noteLength{0};
bool g_handlerInstalled = false;

HANDLE standardError() { return GetStdHandle(STD_ERROR_HANDLE); }

void writeAll(const char* data, std::size_t length) {
    DWORD written = 0;
    WriteConsoleA(standardError(), data, static_cast<DWORD>(length), &written, nullptr);
}

BOOL WINAPI eraseAndEnd(DWORD event) {
    const std::size_t shown = g_shownLength.load();
    const controlEventHandling handling = handleControlEvent(event, shown, g_shownPlain.load());
    if (handling.Erase == lineErasure::blanks) {
        std::array<char, 512> blanks{};
        blanks.fill(' ');
        writeAll("\r", 1);
        for (std::size_t left = shown; left > 0;) {
            const std::size_t now = std::min(left, blanks.size());
            writeAll(blanks.data(), now);
            left -= now;
        }
        writeAll("\r", 1);
    } else if (handling.Erase == lineErasure::controls) {
        writeAll("\r\033[J", 4);
    }
    if (handling.SayNote) {
        writeAll(g_note.data(), g_noteLength.load());
    }
    // Handed on, the event ends the process as Ctrl+C always does.
    return handling.EndsProgram ? FALSE : TRUE;
}

}  // namespace

void transientLine::installHandlers() {
    if (!g_handlerInstalled) {
        g_handlerInstalled = SetConsoleCtrlHandler(eraseAndEnd, TRUE) != 0;
    }
}

bool transientLine::standardErrorIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(standardError(), &mode) != 0;
}

// A console erases with control sequences only when its host already takes them; otherwise blanks overwrite the
// line, which every console shows alike, the classic one and Wine's included, without changing its mode.
bool transientLine::terminalTakesControls() {
    DWORD mode = 0;
    return GetConsoleMode(standardError(), &mode) != 0 && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// A console has no job control, so the program is always in front.
transientLine::terminalView transientLine::viewTerminal() {
    terminalView view;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(standardError(), &info) != 0 && info.srWindow.Right >= info.srWindow.Left) {
        view.Width = static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    }
    return view;
}

void transientLine::publishShown(std::size_t shownWidth, bool plain) {
    g_shownPlain = plain;
    g_shownLength = shownWidth;
}

void transientLine::withdrawNote() { g_noteLength = 0; }

char* transientLine::noteBuffer() {
    static_assert(sizeof g_note == k_noteRoom);
    return g_note.data();
}

void transientLine::publishNote(std::size_t length) { g_noteLength = length; }

// A console has no job control: a line is never taken away by a suspend.
bool transientLine::takeLostLine() { return false; }

}  // namespace kelvora
