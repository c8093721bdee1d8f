/*
 * Sends text to a console as UTF-16 through WriteConsoleW and to a pipe or file as bytes through
 * the C runtime, choosing anew at each write from the stream's handle. The first console failure
 * is kept per slot and not cleared here, so a later success does not hide it.
 */
#include "base/console.h"

#include <windows.h>

#include <io.h>

#include <climits>

#include "base/win32.h"
#include "base/windows_console_rule.h"

namespace kelvora {
namespace {

// A console shows UTF-16 whatever its code page; pipes and files get the UTF-8 bytes unchanged.
HANDLE consoleOf(std::FILE* stream) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) {
        return nullptr;
    }
    return handle;
}

// Console writes bypass the C runtime, so their failures are kept here for finishOutput to report.
DWORD g_outputFailure = 0;
DWORD g_errorFailure = 0;

// Every stream other than stderr shares the output slot.
DWORD& failureOf(std::FILE* stream) { return stream == stderr ? g_errorFailure : g_outputFailure; }

}  // namespace

unsigned long consoleWriteFailure(std::FILE* stream) { return failureOf(stream); }

void writeText(std::FILE* stream, std::string_view text) {
    HANDLE console = consoleOf(stream);
    if (console == nullptr) {
        std::fwrite(text.data(), 1, text.size(), stream);
        return;
    }
    // Text still buffered in the C runtime has to go out first, or it would show after this text.
    std::fflush(stream);
    const std::wstring wide = toUTF16(text);
    std::size_t done = 0;
    while (done < wide.size()) {
        const auto chunk = static_cast<DWORD>(consoleWriteLength(std::wstring_view(wide).substr(done), 8192));
        DWORD written = 0;
        // A call that succeeds but writes nothing counts as a failure, since the loop would
        // otherwise not advance.
        if (WriteConsoleW(console, wide.data() + done, chunk, &written, nullptr) == 0 || written == 0) {
            DWORD& failure = failureOf(stream);
            if (failure == 0) {
                const DWORD cause = GetLastError();
                // 0 in the slot means no failure, so a failure without a code is given one.
                failure = cause != ERROR_SUCCESS ? cause : ERROR_WRITE_FAULT;
            }
            return;
        }
        done += written;
    }
}

void printLine(std::FILE* stream, std::string_view text) {
    writeText(stream, text);
    writeText(stream, "\n");
}

bool isTerminal(std::FILE* stream) { return consoleOf(stream) != nullptr; }

}  // namespace kelvora
