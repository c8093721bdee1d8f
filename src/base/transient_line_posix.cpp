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
#include "commands/scan_progress.h"

namespace kelvora {
namespace {

// The handlers below take the shown line off the terminal before a signal ends or stops the program, and Ctrl-C
// says the note kept for it. Contract: they may run on any thread at any moment, so they read only the
// sig_atomic_t values here and g_note (filled before g_noteLength publishes it), call only async-signal-safe
// functions, and keep errno. The main code changes the values only through writeTransient and keepInterruptNote.
volatile std::sig_atomic_t g_shownWidth = 0;
volatile std::sig_atomic_t g_shownPlain = 0;
volatile std::sig_atomic_t g_lineLost = 0;
std::array<char, 512> g_note{};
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

void installHandlers() {
    if (g_handlersInstalled) {
        return;
    }
    g_handlersInstalled = true;
    for (const int signalNumber : endingSignals()) {
        catchDefault(signalNumber, eraseAndEnd);
    }
    for (const int signalNumber : k_stoppingSignals) {
        catchDefault(signalNumber, eraseAndStop);
    }
}

}  // namespace

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

// As git decides it: no TERM, or TERM=dumb as in Emacs' shell mode, takes no control sequences.
bool terminalTakesControls() {
    const char* name = std::getenv("TERM");
    return name != nullptr && *name != '\0' && std::strcmp(name, "dumb") != 0;
}

terminalView viewTerminal() {
    terminalView view;
    view.Foreground = mayUseTerminal(STDERR_FILENO);
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0) {
        view.Width = size.ws_col;
    }
    return view;
}

void writeTransient(std::string_view bytes, std::size_t shownWidth, bool plain) {
    if (!bytes.empty()) {
        writeFlushed(stderr, bytes);
    }
    if (shownWidth > 0) {
        installHandlers();
    }
    g_shownPlain = plain ? 1 : 0;
    g_shownWidth = static_cast<std::sig_atomic_t>(shownWidth);
}

void keepInterruptNote(std::string_view text) {
    g_noteLength = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const std::size_t length = std::min(text.size(), g_note.size());
    if (length > 0) {
        std::memcpy(g_note.data(), text.data(), length);
        installHandlers();
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_noteLength = static_cast<std::sig_atomic_t>(length);
}

bool takeLostLine() {
    if (g_lineLost == 0) {
        return false;
    }
    g_lineLost = 0;
    return true;
}

}  // namespace kelvora
