/*
 * Settles console behaviour as plain decisions, with the real reads left to a callback.
 * readConsoleLineThrough asks that callback for chunks and has takeConsoleRead fold each into the
 * text until the step is no longer more. No state outlives a call, so handleControlEvent can run
 * on a control handler's own thread without locking.
 */
#include "base/windows_console_rule.h"

#include <algorithm>
#include <vector>

namespace kelvora {
namespace {

// The values of winerror.h and wincon.h, spelt out so that the rules build and are tested everywhere.
constexpr std::uint32_t k_errorOperationAborted = 995;
constexpr std::uint32_t k_controlC = 0;
constexpr std::uint32_t k_controlBreak = 1;

bool isHighSurrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

}  // namespace

std::size_t consoleWriteLength(std::wstring_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text.size();
    }
    // With a limit of 4 and a high surrogate as the fourth unit, 3 units go out and the pair opens
    // the next write. A limit of 1 could give 0 here, and a loop of writes would never advance.
    return isHighSurrogate(text[limit - 1]) ? limit - 1 : limit;
}

consoleReadStep takeConsoleRead(std::wstring& line, const consoleRead& read, std::size_t limit) {
    // Tested first, because a cancelled read may also be failed or empty and would otherwise pass
    // for an end of input or a finished line.
    if (read.Aborted) {
        return consoleReadStep::interrupted;
    }
    if (read.Failed || read.Chunk.empty()) {
        // Text from earlier reads still counts as a line, without a break at its end; the failure
        // is then not reported.
        if (!line.empty()) {
            return consoleReadStep::line;
        }
        return read.Failed ? consoleReadStep::failed : consoleReadStep::endOfInput;
    }
    if (line.empty() && read.Chunk.front() == L'\x1a') {
        return consoleReadStep::endOfInput;
    }
    const std::size_t lineBreak = read.Chunk.find(L'\n');
    line.append(read.Chunk.substr(0, lineBreak == std::wstring_view::npos ? read.Chunk.size() : lineBreak + 1));
    // The break counts too: a limit of 4 takes "ab\r\n" but refuses "abc\r\n".
    if (line.size() > limit) {
        return consoleReadStep::tooLong;
    }
    return lineBreak == std::wstring_view::npos ? consoleReadStep::more : consoleReadStep::line;
}

consoleLine readConsoleLineThrough(const consoleCaller& call, std::size_t bufferUnits, std::size_t limit) {
    consoleLine line;
    std::vector<wchar_t> buffer(bufferUnits);
    // The loop ends because more follows only a non-empty chunk, so the text grows until the limit
    // stops it.
    for (;;) {
        const consoleCall made = call(buffer);
        const std::size_t count = made.Succeeded ? std::min(made.Count, buffer.size()) : 0;
        // A read that succeeds with text has no error to tell, whatever an earlier call left.
        const std::uint32_t failure = !made.Succeeded || count == 0 ? made.LastError : 0;
        const consoleRead read{!made.Succeeded, failure == k_errorOperationAborted,
                               std::wstring_view(buffer.data(), count)};
        line.Step = takeConsoleRead(line.Text, read, limit);
        if (line.Step != consoleReadStep::more) {
            line.Failure = line.Step == consoleReadStep::failed ? failure : 0;
            return line;
        }
    }
}

controlEventHandling handleControlEvent(std::uint32_t event, std::size_t shownWidth, bool plain) {
    controlEventHandling handling;
    handling.PutEchoBack = true;
    handling.EndsProgram = true;
    if (event == k_controlC || event == k_controlBreak) {
        handling.SayNote = true;
        // A handler with no line to erase passes 0, as restoreEcho does, and Erase stays none.
        if (shownWidth > 0) {
            handling.Erase = plain ? lineErasure::blanks : lineErasure::controls;
        }
    }
    return handling;
}

}  // namespace kelvora
