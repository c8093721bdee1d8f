#include "commands/key_prompt.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

#include "base/console.h"
#include "base/signals_posix.h"

namespace kelvora {
namespace {

// The handlers below give the terminal back as it was before a signal ends or stops the program at the prompt, and
// hide the typing again when the program is resumed in front. Contract: they may run on any thread at any moment,
// so they read only the sig_atomic_t values here, and the terminal records and the prompt only while g_echoHidden
// and g_promptLength publish them (written before, behind a signal fence, and left alone while published). They
// call only async-signal-safe functions, change the terminal only from its foreground (in the background it is
// the shell's), and keep errno. Dropping what the terminal holds typed (TCSAFLUSH) keeps a half-typed key from
// whatever reads the terminal next.
termios g_shownTerminal{};
termios g_hiddenTerminal{};
volatile std::sig_atomic_t g_echoHidden = 0;
// The prompt to show again after a resume, and where: none when no terminal shows it.
const char* g_prompt = nullptr;
volatile std::sig_atomic_t g_promptLength = 0;
volatile std::sig_atomic_t g_promptDescriptor = STDOUT_FILENO;

void giveTerminalBack() {
    if (g_echoHidden != 0 && mayUseTerminal(STDIN_FILENO)) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_shownTerminal);
    }
}

extern "C" void restoreAndEnd(int signalNumber) {
    giveTerminalBack();
    endAsByDefault(signalNumber);
}

// Shows the prompt again with the typing hidden, if the program is in front and finds the terminal set otherwise:
// given back at a stop, or by a shell after a stop no handler saw (SIGSTOP).
void hideAgain() {
    constexpr tcflag_t k_echoModes = ECHO | ECHONL;
    termios now{};
    if (g_echoHidden != 0 && mayUseTerminal(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &now) == 0 &&
        (now.c_lflag & k_echoModes) != (g_hiddenTerminal.c_lflag & k_echoModes)) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_hiddenTerminal);
        writeFromHandler(g_promptDescriptor, g_prompt, static_cast<std::size_t>(g_promptLength));
    }
}

// Resumed in the background, the program is stopped again by its next read (SIGTTIN) until it is brought back, and
// hides the typing then. A stop in the background finds the terminal given back already, at the stop that sent the
// program there. In an orphaned process group the stop does not happen at all, and the typing is hidden at once.
extern "C" void restoreAndStop(int signalNumber) {
    const int savedErrno = errno;
    giveTerminalBack();
    stopAsByDefault(signalNumber);
    hideAgain();
    errno = savedErrno;
}

extern "C" void hideOnResume(int /*signalNumber*/) {
    const int savedErrno = errno;
    hideAgain();
    errno = savedErrno;
}

// Installs the terminal handlers on construction and puts the previous actions back on destruction.
class signalGuard {
public:
    signalGuard() {
        catchTerminalSignals(restoreAndEnd, restoreAndStop, &m_installed);
        caughtSignal resume{SIGCONT, {}};
        if (catchDefault(SIGCONT, hideOnResume, &resume.Previous)) {
            m_installed.push_back(resume);
        }
    }
    ~signalGuard() {
        for (const caughtSignal& entry : m_installed) {
            sigaction(entry.SignalNumber, &entry.Previous, nullptr);
        }
    }
    signalGuard(const signalGuard&) = delete;
    signalGuard& operator=(const signalGuard&) = delete;

private:
    std::vector<caughtSignal> m_installed;
};

// Turns terminal echo off (keeping the echoed line break) for its lifetime.
class hiddenEcho {
public:
    explicit hiddenEcho(const termios& shown) {
        g_shownTerminal = shown;
        g_hiddenTerminal = shown;
        g_hiddenTerminal.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        g_hiddenTerminal.c_lflag |= ECHONL;
        std::atomic_signal_fence(std::memory_order_seq_cst);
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

// Have the handlers show `prompt` again on `descriptor` whenever the program is resumed in front; an empty
// `prompt` shows nothing.
void promptOnResume(std::string_view prompt, int descriptor) {
    g_promptLength = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_prompt = prompt.data();
    g_promptDescriptor = descriptor;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_promptLength = static_cast<std::sig_atomic_t>(prompt.size());
}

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

// A prompt on a terminal (`shownOn`, or none) whose line the input did not end (end of input, a read error, input
// from elsewhere) is ended before anything else is written.
result<std::string> endingPromptLine(result<std::string> line, bool echoedLineBreak, std::FILE* shownOn) {
    const bool ended = echoedLineBreak && line && line->ends_with('\n');
    if (!ended && shownOn != nullptr) {
        writeFlushed(shownOn, "\n");
    }
    return line;
}

// Started in the background (`pair &`), the program would find the terminal as the shell's line editor keeps it
// for its own prompt (no canonical mode, CR not turned into a line break) and hide the echo on top of those modes.
// tcdrain from the background stops the program (SIGTTOU) until it is brought to the front, where the shell has set
// the terminal for programs; it changes nothing, so its restart after the resume is harmless. When the stop does not
// come (SIGTTOU ignored, or an orphaned process group, where the terminal refuses), the modes are taken as they are.
void waitForTheFront() {
    if (mayUseTerminal(STDIN_FILENO)) {
        return;
    }
    while (tcdrain(STDIN_FILENO) != 0 && errno == EINTR) {
    }
}

}  // namespace

result<std::string> readKeyLine(std::string_view prompt) {
    termios shown{};
    if (isatty(STDIN_FILENO) != 0) {
        waitForTheFront();
    }
    if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &shown) != 0) {
        writeFlushed(stdout, prompt);
        return endingPromptLine(readLine(), false, promptTerminal(false));
    }
    std::FILE* const shownOn = promptTerminal(true);
    result<std::string> line;
    {
        const signalGuard handlers;
        const hiddenEcho echo(shown);
        // Published before it is written, so that a stop as soon as it shows is met by the prompt again.
        if (echo.failure() == 0 && shownOn != nullptr) {
            promptOnResume(prompt, fileno(shownOn));
        }
        writeFlushed(stdout, prompt);
        if (shownOn == stderr) {
            writeFlushed(stderr, prompt);
        }
        if (echo.failure() != 0) {
            line = std::unexpected(systemError(echo.failure()));
        } else {
            line = readLine();
            promptOnResume({}, STDOUT_FILENO);
            if (line) {
                discardPendingInput();
            }
        }
    }
    return endingPromptLine(std::move(line), true, shownOn);
}

}  // namespace kelvora
