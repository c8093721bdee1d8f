#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvora {

// One step through UTF-8 text: the code point that starts at an offset and the bytes it takes.
struct utf8Step {
    std::int32_t Codepoint = -1;  // -1: the byte there starts no valid UTF-8 sequence
    std::size_t Length = 1;       // 1 for an invalid byte, so that a loop steps over it alone

    bool valid() const { return Codepoint >= 0; }
};

// The step at `at`, which lies inside `text`: no overlong forms, surrogates or code points above U+10FFFF.
utf8Step stepUTF8(std::string_view text, std::size_t at);

// Tell whether `c` separates the parts of a Windows path, where a slash does as a backslash does.
constexpr bool isWindowsSeparator(char c) { return c == '\\' || c == '/'; }

// `c` in lower case when it is an ASCII capital letter; any other byte as it is.
char lowerASCII(char c);

// `text` with its ASCII capital letters in lower case; every other byte as it is.
std::string lowerASCII(std::string_view text);

// `text` without the `blanks` (each byte one of them) at either end.
std::string_view trimBlanks(std::string_view text, std::string_view blanks = " \t");

// `text` without leading and trailing Unicode white space (U+FEFF and U+200B are not white space).
std::string_view trimSpace(std::string_view text);

// `text` with each control character (C0, DEL, C1) and each byte that is not part of valid UTF-8 shown as '?'.
std::string withoutControls(std::string_view text);

// Append the low `width` hexadecimal digits of `value` to `out`, in lower case and zero-padded.
void appendHex(std::string& out, std::uint32_t value, int width);

// An authority's host and port as written, split at the port's colon: "[v6 literal]:port" (the host without its
// brackets), "host:port", or either without ":port" (an empty port).
struct hostAndPort {
    std::string_view Host;
    std::string_view Port;
};

// Split `authority` (no user information); the error reads "unclosed IPv6 literal" or, when something other than
// ":port" follows the closing bracket, "bad host".
result<hostAndPort> splitHostPort(std::string_view authority);

}  // namespace kelvora
