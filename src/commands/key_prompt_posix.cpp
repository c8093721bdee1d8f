#include "commands/key_prompt.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string_view>

#include "base/console.h"
#include "base/signals_posix.h"

namespace kelvora {
namespace {

constexpr std::array k_endingSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Shared with the signal handlers, which may only touch these. The handlers also drop a half-typed key, so
// that whatever reads the terminal next does not show it.
termios g_shownTerminal{};
termios g_hiddenTerminal{};
volatile std::sig_atomic_t g_echoHidden = 0;
// The prompt to show again after a suspend; none when standard output is not a terminal.
const char* g_prompt = nullptr;
volatile std::sig_atomic_t g_promptLength = 0;

extern "C" void restoreAndRaise(int signalNumber) {
    if (g_echoHidden != 0) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_shownTerminal);
    }
    endAsByDefault(signalNumber);
}

extern "C" void restoreAndStop(int signalNumber) {
    const int savedErrno = errno;
    if (g_echoHidden != 0) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_shownTerminal);
    }
    stopAsByDefault(signalNumber);
    // Resumed: hide the typing again, and ask again for what was dropped. Changing the terminal stops a program
    // resumed in the background until it is back in front, so the prompt is not drawn over the shell's.
    if (g_echoHidden != 0) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_hiddenTerminal);
        writeFromHandler(STDOUT_FILENO, g_prompt, static_cast<std::size_t>(g_promptLength));
    }
    errno = savedErrno;
}

struct installedHandler {
    int SignalNumber;
    struct sigaction Previous;
};

// Installs the terminal-restoring handlers on construction and puts the previous ones back on destruction.
class signalGuard {
public:
    signalGuard() {
        for (const int signalNumber : k_endingSignals) {
            install(signalNumber, restoreAndRaise);
        }
        install(SIGTSTP, restoreAndStop);
    }
    ~signalGuard() {
        for (const installedHandler& entry : m_installed) {
            sigaction(entry.SignalNumber, &entry.Previous, nullptr);
        }
    }
    signalGuard(const signalGuard&) = delete;
    signalGuard& operator=(const signalGuard&) = delete;

private:
    void install(int signalNumber, void (*handler)(int)) {
        installedHandler entry{signalNumber, {}};
        if (sigaction(signalNumber, nullptr, &entry.Previous) != 0 || entry.Previous.sa_handler == SIG_IGN) {
            return;
        }
        struct sigaction action {};
        action.sa_handler = handler;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (const int blocked : k_endingSignals) {
            sigaddset(&action.sa_mask, blocked);
        }
        sigaddset(&action.sa_mask, SIGTSTP);
        if (sigaction(signalNumber, &action, nullptr) == 0) {
            m_installed[m_count++] = entry;
        }
    }

    std::array<installedHandler, k_endingSignals.size() + 1> m_installed{};
    std::size_t m_count = 0;
};

// Turns terminal echo off (keeping the echoed line break) for its lifetime.
class hiddenEcho {
public:
    explicit hiddenEcho(const termios& shown) {
        g_shownTerminal = shown;
        g_hiddenTerminal = shown;
        g_hiddenTerminal.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        g_hiddenTerminal.c_lflag |= ECHONL;
        g_echoHidden = 1;
        if (tcsetattr(STDIN_FILENO, TCSADRAIN, &g_hiddenTerminal) != 0) {
            m_failure = errno;
            g_echoHidden = 0;
        }
    }
    ~hiddenEcho() {
        if (g_echoHidden != 0) {
            while (tcsetattr(STDIN_FILENO, TCSADRAIN, &g_shownTerminal) != 0 && errno == EINTR) {
            }
            g_echoHidden = 0;
        }
    }
    hiddenEcho(const hiddenEcho&) = delete;
    hiddenEcho& operator=(const hiddenEcho&) = delete;

    int failure() const { return m_failure; }

private:
    int m_failure = 0;
};

result<std::string> readLine() {
    return readLineFrom([](std::span<char> buffer) -> result<std::size_t> {
        for (;;) {
            const ssize_t count = read(STDIN_FILENO, buffer.data(), buffer.size());
            if (count >= 0) {
                return static_cast<std::size_t>(count);
            }
            if (errno != EINTR) {
                return std::unexpected(systemError(errno));
            }
        }
    });
}

// Whatever came after the key line, such as the rest of a paste, would be read by the shell next and run: it is
// dropped, also when it arrives in pieces within a moment.
void discardPendingInput() {
    constexpr int k_settleMilliseconds = 50;
    constexpr int k_rounds = 20;
    for (int round = 0; round < k_rounds; ++round) {
        tcflush(STDIN_FILENO, TCIFLUSH);
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, k_settleMilliseconds) <= 0) {
            break;
        }
    }
    tcflush(STDIN_FILENO, TCIFLUSH);
}

// A prompt on a terminal whose line the input did not end (end of input, a read error, input from elsewhere) is
// ended before anything else is written.
result<std::string> endingPromptLine(result<std::string> line, bool echoedLineBreak) {
    const bool ended = echoedLineBreak && line && line->ends_with('\n');
    if (!ended && isatty(STDOUT_FILENO) == 1) {
        writeFlushed(stdout, "\n");
    }
    return line;
}

}  // namespace

result<std::string> readKeyLine(std::string_view prompt) {
    termios shown{};
    if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &shown) != 0) {
        writeFlushed(stdout, prompt);
        return endingPromptLine(readLine(), false);
    }
    result<std::string> line;
    {
        const signalGuard handlers;
        const hiddenEcho echo(shown);
        writeFlushed(stdout, prompt);
        if (echo.failure() != 0) {
            line = std::unexpected(systemError(echo.failure()));
        } else {
            if (isatty(STDOUT_FILENO) == 1) {
                g_prompt = prompt.data();
                g_promptLength = static_cast<std::sig_atomic_t>(prompt.size());
            }
            line = readLine();
            g_promptLength = 0;
            if (line) {
                discardPendingInput();
            }
        }
    }
    return endingPromptLine(std::move(line), true);
}

}  // namespace kelvora
