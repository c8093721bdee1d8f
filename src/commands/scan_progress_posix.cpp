/*
 * Writes a transient line to standard error and takes it away again when Ctrl+C ends the program
 * or Ctrl+Z stops it. Normal code records how long the line is and how to erase it; the signal
 * handlers work from that record and a prepared note. A stop also leaves a mark, which
 * takeLostLine hands over once, so that the caller learns its line is gone. The handlers are first
 * installed when a line or a note needs them.
 */
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

// Shared with the signal handlers, which may only touch these.
volatile std::sig_atomic_t g_shownLength = 0;
volatile std::sig_atomic_t g_shownPlain = 0;
volatile std::sig_atomic_t g_lineLost = 0;
std::array<char, 512> g_note{};
volatile std::sig_atomic_t g_noteLength = 0;
bool g_handlersInstalled = false;

void writeAll(const char* data, std::size_t length) { writeFromHandler(STDERR_FILENO, data, length); }

// The terminal echoed ^C or ^Z where the cursor was, at the start of the line; erasing takes that away too.
void eraseShownLine() {
    const auto shown = static_cast<std::size_t>(g_shownLength);
    // In the background the terminal belongs to another process group, and erasing would damage
    // its output.
    if (shown == 0 || tcgetpgrp(STDERR_FILENO) != getpgrp()) {
        return;
    }
    if (g_shownPlain != 0) {
        static constexpr char blanks[] = "                                ";
        writeAll("\r", 1);
        // The blanks go out in pieces from a fixed array, since a signal handler must not allocate
        // a string of the right length.
        for (std::size_t left = shown; left > 0;) {
            const std::size_t chunk = std::min(left, sizeof blanks - 1);
            writeAll(blanks, chunk);
            left -= chunk;
        }
        writeAll("\r", 1);
    } else {
        winsize size{};
        // A line of 79 characters in a terminal narrowed to 40 columns covers two rows, so
        // clearing one row would leave the other behind.
        const bool wrapped = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && shown >= size.ws_col;
        writeAll(wrapped ? "\r\033[J" : "\r\033[K", 4);
    }
}

extern "C" void eraseAndEnd(int signalNumber) {
    eraseShownLine();
    if (tcgetpgrp(STDERR_FILENO) == getpgrp()) {
        writeAll(g_note.data(), static_cast<std::size_t>(g_noteLength));
    }
    endAsByDefault(signalNumber);
}

extern "C" void eraseAndStop(int signalNumber) {
    // Unlike eraseAndEnd, this handler can return into the interrupted code, which may be about to
    // read errno.
    const int savedErrno = errno;
    eraseShownLine();
    g_shownLength = 0;
    g_lineLost = 1;
    stopAsByDefault(signalNumber);
    errno = savedErrno;
}

// Only over the default action: an ignored signal stays ignored, and a handler of someone else's stays.
void install(int signalNumber, void (*handler)(int)) {
    struct sigaction previous {};
    // SA_SIGINFO is tested first because such a handler is stored in sa_sigaction, and sa_handler
    // then says nothing about it.
    if (sigaction(signalNumber, nullptr, &previous) != 0 || (previous.sa_flags & SA_SIGINFO) != 0 ||
        previous.sa_handler != SIG_DFL) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    // Each handler holds back both signals while it runs, so a Ctrl+Z cannot cut into the erasing
    // done for a Ctrl+C, or the reverse.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTSTP);
    sigaction(signalNumber, &action, nullptr);
}

void installHandlers() {
    if (!g_handlersInstalled) {
        g_handlersInstalled = true;
        install(SIGINT, eraseAndEnd);
        install(SIGTSTP, eraseAndStop);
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
    view.Foreground = tcgetpgrp(STDERR_FILENO) == getpgrp();
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0) {
        view.Width = size.ws_col;
    }
    return view;
}

void writeTransient(std::string_view bytes, std::size_t shownLength, bool plain) {
    if (!bytes.empty()) {
        writeFlushed(stderr, bytes);
    }
    if (shownLength > 0) {
        installHandlers();
    }
    // Stored before the length, so a handler that finds the new length also finds the matching way
    // to erase.
    g_shownPlain = plain ? 1 : 0;
    g_shownLength = static_cast<std::sig_atomic_t>(shownLength);
}

void keepInterruptNote(std::string_view text) {
    // The length stays 0 during the copy, so that a Ctrl+C at that moment writes no note rather
    // than a half-replaced one. Text beyond the array's 512 bytes is cut off.
    g_noteLength = 0;
    const std::size_t length = std::min(text.size(), g_note.size());
    if (length > 0) {
        std::memcpy(g_note.data(), text.data(), length);
        installHandlers();
    }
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
