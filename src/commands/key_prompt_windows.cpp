#include "commands/key_prompt.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

#include "base/console.h"
#include "base/win32.h"
#include "base/windows_console_rule.h"

namespace kelvora {
namespace {

constexpr std::size_t k_readBufferSize = 4096;

// Shared with the console control handler, which runs on a thread of its own.
std::atomic<HANDLE> g_hiddenConsole{nullptr};
std::atomic<DWORD> g_shownMode{0};

BOOL WINAPI restoreEcho(DWORD event) {
    const controlEventHandling handling = handleControlEvent(event, 0, false);
    if (HANDLE console = handling.PutEchoBack ? g_hiddenConsole.exchange(nullptr) : nullptr; console != nullptr) {
        SetConsoleMode(console, g_shownMode.load());
    }
    return handling.EndsProgram ? FALSE : TRUE;
}

// Turns console echo off for its lifetime, and puts it back also when Ctrl+C or a closing
// console ends the process.
class hiddenEcho {
public:
    hiddenEcho(HANDLE console, DWORD shown) {
        g_shownMode = shown;
        g_hiddenConsole = console;
        SetConsoleCtrlHandler(restoreEcho, TRUE);
        if (SetConsoleMode(console, shown & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) == 0) {
            m_failure = GetLastError();
        }
    }
    ~hiddenEcho() {
        restoreEcho(CTRL_C_EVENT);
        SetConsoleCtrlHandler(restoreEcho, FALSE);
    }
    hiddenEcho(const hiddenEcho&) = delete;
    hiddenEcho& operator=(const hiddenEcho&) = delete;

    DWORD failure() const { return m_failure; }

private:
    DWORD m_failure = 0;
};

// Ctrl+C cancels the console read before the control handler, on a thread of its own, has ended the process. Echo is
// put back here, and the handler is given time to end the process as Ctrl+C ends it everywhere else; should none
// come, the process ends here with the status Windows gives it.
[[noreturn]] void endAsInterrupted() {
    constexpr DWORD k_handlerPatience = 5000;
    restoreEcho(CTRL_C_EVENT);
    Sleep(k_handlerPatience);
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

result<std::string> readConsoleLine(HANDLE console) {
    const consoleLine read = readConsoleLineThrough(
        [console](std::span<wchar_t> buffer) {
            DWORD count = 0;
            // A read that Ctrl+C cancels may succeed with nothing read, so an abort left over from before must not
            // count.
            SetLastError(ERROR_SUCCESS);
            const bool succeeded =
                ReadConsoleW(console, buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr) != 0;
            return consoleCall{succeeded, count, GetLastError()};
        },
        k_readBufferSize, k_keyLineLimit);
    switch (read.Step) {
        case consoleReadStep::more:
        case consoleReadStep::line:
            return toUTF8(read.Text);
        case consoleReadStep::endOfInput:
            return std::unexpected(makeError("end of input"));
        case consoleReadStep::interrupted:
            endAsInterrupted();
        case consoleReadStep::failed:
            return std::unexpected(windowsError(read.Failure));
        case consoleReadStep::tooLong:
            return std::unexpected(keyLineTooLong());
    }
    return std::unexpected(makeError("end of input"));
}

result<std::string> readStreamLine(HANDLE input) {
    return readLineFrom([input](std::span<char> buffer) -> result<std::size_t> {
        DWORD count = 0;
        if (ReadFile(input, buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr) != 0) {
            return count;
        }
        const DWORD failure = GetLastError();
        if (failure == ERROR_BROKEN_PIPE || failure == ERROR_HANDLE_EOF) {
            return 0;
        }
        return std::unexpected(windowsError(failure));
    });
}

}  // namespace

result<std::string> readKeyLine(std::string_view prompt) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD shown = 0;
    if (input == nullptr || input == INVALID_HANDLE_VALUE || GetConsoleMode(input, &shown) == 0) {
        writeFlushed(stdout, prompt);
        result<std::string> line = input == nullptr || input == INVALID_HANDLE_VALUE
                                       ? result<std::string>(std::unexpected(makeError("end of input")))
                                       : readStreamLine(input);
        // Input from elsewhere ends no line on the console; the prompt's line is ended before anything else.
        if (isTerminal(stdout)) {
            writeText(stdout, "\n");
        }
        return line;
    }
    std::FILE* const shownOn = promptTerminal(true);
    result<std::string> line;
    {
        const hiddenEcho echo(input, shown);
        writeFlushed(stdout, prompt);
        if (shownOn == stderr) {
            writeFlushed(stderr, prompt);
        }
        if (echo.failure() != 0) {
            return std::unexpected(windowsError(echo.failure()));
        }
        line = readConsoleLine(input);
        // The rest of a paste would be read by the shell next and run.
        if (line) {
            FlushConsoleInputBuffer(input);
        }
    }
    // The hidden Enter was not echoed; end the prompt's line on the console as a shown one would.
    if (shownOn != nullptr) {
        writeText(shownOn, "\n");
    }
    return line;
}

}  // namespace kelvora
