/*
 * Decides where console text is cut for writing and how successive reads build one line, without
 * calling the console itself. The caller keeps `line` between reads while the step is `more`.
 */
#include "base/windows_console_rule.h"

namespace kelvora {
namespace {

bool isHighSurrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

}  // namespace

std::size_t consoleWriteLength(std::wstring_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text.size();
    }
    // With a limit of 4 and a high surrogate at index 3, 3 units go out and the pair starts the
    // next write.
    return isHighSurrogate(text[limit - 1]) ? limit - 1 : limit;
}

consoleReadStep takeConsoleRead(std::wstring& line, const consoleRead& read, std::size_t limit) {
    // Tested first, since an aborted read can also be empty and would then pass for the end of
    // input.
    if (read.Aborted) {
        return consoleReadStep::interrupted;
    }
    if (read.Failed || read.Chunk.empty()) {
        if (!line.empty()) {
            return consoleReadStep::line;
        }
        return read.Failed ? consoleReadStep::failed : consoleReadStep::endOfInput;
    }
    if (line.empty() && read.Chunk.front() == L'\x1a') {
        return consoleReadStep::endOfInput;
    }
    const std::size_t lineBreak = read.Chunk.find(L'\n');
    // The line break stays in `line` and counts towards the limit.
    line.append(read.Chunk.substr(0, lineBreak == std::wstring_view::npos ? read.Chunk.size() : lineBreak + 1));
    if (line.size() > limit) {
        return consoleReadStep::tooLong;
    }
    return lineBreak == std::wstring_view::npos ? consoleReadStep::more : consoleReadStep::line;
}

}  // namespace kelvora
