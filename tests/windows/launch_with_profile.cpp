// Starts a program with USERPROFILE taken from the Linux side: Wine sets USERPROFILE from its
// prefix, so the end-to-end tests pass theirs as KELVORA_WINE_USERPROFILE (absent: unset). With
// KELVORA_WINE_VIRTUAL_TERMINAL set (to anything), the console takes control sequences, as Windows Terminal's
// does: Wine's console starts without them.
// Usage: launch_with_profile.exe PROGRAM [ARGUMENTS...]; exits with the program's status.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

// The command line after its first `count` arguments, parsed as the C runtime does.
const wchar_t* skipArguments(const wchar_t* line, int count) {
    for (int skipped = 0; skipped < count; ++skipped) {
        while (*line == L' ' || *line == L'\t') {
            ++line;
        }
        bool quoted = false;
        while (*line != L'\0' && (quoted || (*line != L' ' && *line != L'\t'))) {
            if (*line == L'\\') {
                const wchar_t* run = line;
                while (*run == L'\\') {
                    ++run;
                }
                if (*run == L'"') {
                    const auto slashes = run - line;
                    line = run + (slashes % 2 == 1 ? 1 : 0);
                    if (slashes % 2 == 0) {
                        quoted = !quoted;
                        ++line;
                    }
                    continue;
                }
                line = run;
                continue;
            }
            if (*line == L'"') {
                quoted = !quoted;
            }
            ++line;
        }
    }
    while (*line == L' ' || *line == L'\t') {
        ++line;
    }
    return line;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fwprintf(stderr, L"usage: launch_with_profile PROGRAM [ARGUMENTS...]\n");
        return 125;
    }
    std::wstring profile(32768, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"KELVORA_WINE_USERPROFILE", profile.data(), 32768);
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        SetEnvironmentVariableW(L"USERPROFILE", nullptr);
    } else {
        profile.resize(length);
        SetEnvironmentVariableW(L"USERPROFILE", profile.c_str());
    }
    SetEnvironmentVariableW(L"KELVORA_WINE_USERPROFILE", nullptr);
    if (GetEnvironmentVariableW(L"KELVORA_WINE_VIRTUAL_TERMINAL", nullptr, 0) != 0) {
        SetEnvironmentVariableW(L"KELVORA_WINE_VIRTUAL_TERMINAL", nullptr);
        HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
        DWORD shown = 0;
        if (GetConsoleMode(console, &shown) == 0 ||
            SetConsoleMode(console, shown | ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) {
            std::fwprintf(stderr, L"launch_with_profile: no virtual-terminal processing (error %lu)\n", GetLastError());
            return 125;
        }
    }

    std::wstring commandLine = L"\"" + std::wstring(argv[1]) + L"\" " + skipArguments(GetCommandLineW(), 2);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // Without a console of our own the child would get a new one, which costs Wine a process.
    DWORD mode = 0;
    const DWORD flags = GetConsoleMode(startup.hStdError, &mode) != 0 || GetConsoleMode(startup.hStdInput, &mode) != 0
                            ? 0
                            : DETACHED_PROCESS;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(argv[1], commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                       &process) == 0) {
        std::fwprintf(stderr, L"launch_with_profile: cannot start %ls (error %lu)\n", argv[1], GetLastError());
        return 125;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 125;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
