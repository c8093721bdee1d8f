#include "base/transient_line.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/console.h"
#include "base/signals_posix.h"

namespace kelvora {
namespace {

// The handlers below take the shown line off the terminal before a signal ends or stops the program, and Ctrl-C
// says the note kept for it. Contract: they may run on any thread at any moment, so they read only the
// sig_atomic_t values here and g_note (filled before g_noteLength publishes it), call only async-signal-safe
// functions, and keep errno. The main code changes the values only through publishShown and the note's three steps.
volatile std::sig_atomic_t g_shownWidth = 0;
volatile std::sig_atomic_t g_shownPlain = 0;
volatile std::sig_atomic_t g_lineLost = 0;
std::array<char, 512> g_note{};  // transientLine::k_noteRoom
volatile std::sig_atomic_t g_noteLength = 0;
bool g_handlersInstalled = false;

void writeAll(const char* data, std::size_t length) { writeFromHandler(STDERR_FILENO, data, length); }

// The terminal echoed ^C, ^\ or ^Z where the cursor was, at the start of the line; erasing takes that away too.
void eraseShownLine() {
    const auto shown = static_cast<std::size_t>(g_shownWidth);
    if (shown == 0 || !mayUseTerminal(STDERR_FILENO)) {
        return;
    }
    if (g_shownPlain != 0) {
        static constexpr char blanks[] = "                                ";
        writeAll("\r", 1);
        for (std::size_t left = shown; left > 0;) {
            const std::size_t chunk = std::min(left, sizeof blanks - 1);
            writeAll(blanks, chunk);
            left -= chunk;
        }
        writeAll("\r", 1);
    } else {
        const int savedErrno = errno;
        winsize size{};
        const bool wrapped = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && shown >= size.ws_col;
        errno = savedErrno;
        writeAll(wrapped ? "\r\033[J" : "\r\033[K", 4);
    }
}

// Only Ctrl-C gets a note: a shell reports the other signals that end a program itself.
extern "C" void eraseAndEnd(int signalNumber) {
    eraseShownLine();
    if (signalNumber == SIGINT && mayUseTerminal(STDERR_FILENO)) {
        writeAll(g_note.data(), static_cast<std::size_t>(g_noteLength));
    }
    endAsByDefault(signalNumber);
}

extern "C" void eraseAndStop(int signalNumber) {
    const int savedErrno = errno;
    eraseShownLine();
    g_shownWidth = 0;
    g_lineLost = 1;
    stopAsByDefault(signalNumber);
    errno = savedErrno;
}

}  // namespace

void transientLine::installHandlers() {
    if (g_handlersInstalled) {
        return;
    }
    g_handlersInstalled = true;
    catchTerminalSignals(eraseAndEnd, eraseAndStop);
}

bool transientLine::standardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

// As git decides it: no TERM, or TERM=dumb as in Emacs' shell mode, takes no control sequences.
bool transientLine::terminalTakesControls() {
    const char* name = std::getenv("TERM");
    return name != nullptr && *name != '\0' && std::strcmp(name, "dumb") != 0;
}

transientLine::terminalView transientLine::viewTerminal() {
    terminalView view;
    view.Foreground = mayUseTerminal(STDERR_FILENO);
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0) {
        view.Width = size.ws_col;
    }
    return view;
}

void transientLine::publishShown(std::size_t shownWidth, bool plain) {
    g_shownPlain = plain ? 1 : 0;
    g_shownWidth = static_cast<std::sig_atomic_t>(shownWidth);
}

void transientLine::withdrawNote() {
    g_noteLength = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

char* transientLine::noteBuffer() {
    static_assert(sizeof g_note == k_noteRoom);
    return g_note.data();
}

void transientLine::publishNote(std::size_t length) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_noteLength = static_cast<std::sig_atomic_t>(length);
}

bool transientLine::takeLostLine() {
    if (g_lineLost == 0) {
        return false;
    }
    g_lineLost = 0;
    return true;
}

}  // namespace kelvora
