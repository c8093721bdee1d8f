/*
 * Converts text between UTF-16 and UTF-8, puts paths into extended form and turns Windows error
 * codes into errors. A code's message is fetched as UTF-16, trimmed by messageLine and converted
 * by toUTF8; windowsError then joins it to the context and attaches the code that codeFor chooses.
 * No state is kept between calls. lastWindowsError reads the thread's last error before it calls
 * anything here that could change it.
 */
#include "base/win32.h"

#include <windows.h>

#include <cerrno>
#include <climits>

namespace kelvora {
namespace {

// The not-found family also answers isNotFound, like ENOENT does elsewhere.
std::error_code codeFor(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return std::make_error_code(std::errc::no_such_file_or_directory);
        default:
            return std::error_code(static_cast<int>(code), std::system_category());
    }
}

}  // namespace

std::string toUTF8(std::wstring_view text) {
    // The system call takes the length as an int and fails on a length of 0, so both cases return
    // early with empty text.
    if (text.empty() || text.size() > INT_MAX) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    // The first call, given no buffer, measures; the second fills. With an explicit length no
    // terminating zero is counted.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring toUTF16(std::string_view text) {
    if (text.empty() || text.size() > INT_MAX) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), size);
    return out;
}

std::string messageLine(std::wstring_view text) {
    // "Access is denied.\r\n" becomes "Access is denied"; a text of nothing but these characters
    // becomes empty.
    const auto end = text.find_last_not_of(L"\n\r .");
    return toUTF8(text.substr(0, end == std::wstring_view::npos ? 0 : end + 1));
}

// In English, as the texts around it are, else in the user's language where the English messages are not installed.
std::string systemMessage(unsigned long code, const wchar_t* module) {
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    HMODULE source = nullptr;
    if (module != nullptr) {
        flags |= FORMAT_MESSAGE_FROM_HMODULE;
        // This finds the library without loading it or adding a reference, so there is nothing to
        // free.
        source = GetModuleHandleW(module);
    }
    for (const DWORD language : {static_cast<DWORD>(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), DWORD{0}}) {
        // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system stores a pointer here, hence the cast
        // below, and LocalFree must release it.
        wchar_t* buffer = nullptr;
        const DWORD length =
            FormatMessageW(flags, source, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        if (length != 0) {
            std::string line = messageLine(std::wstring_view(buffer, length));
            LocalFree(buffer);
            return line;
        }
    }
    return {};
}

std::wstring extendedPath(std::string_view path) {
    std::wstring wide = toUTF16(path);
    for (wchar_t& character : wide) {
        if (character == L'/') {
            character = L'\\';
        }
    }
    // A path already in one of these forms would be spoiled by a second prefix.
    if (wide.starts_with(LR"(\\?\)") || wide.starts_with(LR"(\\.\)")) {
        return wide;
    }
    if (wide.size() >= 3 && wide[1] == L':' && wide[2] == L'\\') {
        return LR"(\\?\)" + wide;
    }
    if (wide.starts_with(LR"(\\)")) {
        // The two leading backslashes give way to the prefix: \\server\share becomes
        // \\?\UNC\server\share.
        return LR"(\\?\UNC\)" + wide.substr(2);
    }
    return wide;
}

error windowsError(unsigned long code, std::string_view context) {
    std::string message(context);
    if (!message.empty()) {
        message += ": ";
    }
    const std::string text = systemMessage(code);
    message += text.empty() ? "error " + std::to_string(code) : text;
    return error{std::move(message), nullptr, codeFor(code)};
}

error lastWindowsError(std::string_view context) { return windowsError(GetLastError(), context); }

}  // namespace kelvora
