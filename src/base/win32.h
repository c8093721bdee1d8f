#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

// Helpers shared by the Windows platform files.
namespace kelvora {

// UTF-16 text as UTF-8; unpaired surrogates become U+FFFD.
std::string toUTF8(std::wstring_view text);

// UTF-8 text as UTF-16; invalid bytes become U+FFFD.
std::wstring toUTF16(std::string_view text);

// A system message as one UTF-8 line, without the line break, blanks and full stop that end it.
std::string messageLine(std::wstring_view text);

// Look up the system's message for `code` as one line, first in the loaded library `module` when given (one with
// messages of its own, such as winhttp.dll); empty when there is none.
std::string systemMessage(unsigned long code, const wchar_t* module = nullptr);

// `path` in the \\?\ form that lifts the length limit, when it is an absolute drive or UNC path;
// the separators become backslashes and the path must already be clean.
std::wstring extendedPath(std::string_view path);

// Make an error from a Windows error code, with the system's message, after "context: " when given.
error windowsError(unsigned long code, std::string_view context = {});

// windowsError for the calling thread's last error. Building `context` may change that error first, so a context
// that is not a literal takes a code read beforehand through windowsError instead.
error lastWindowsError(std::string_view context = {});

}  // namespace kelvora
