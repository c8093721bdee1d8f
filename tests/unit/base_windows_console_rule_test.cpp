#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/windows_console_rule.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kelvora {
namespace {

constexpr std::uint32_t k_aborted = 995;  // ERROR_OPERATION_ABORTED
constexpr std::uint32_t k_invalidHandle = 6;
constexpr std::uint32_t k_controlC = 0;
constexpr std::uint32_t k_controlBreak = 1;
constexpr std::uint32_t k_close = 2;
constexpr std::uint32_t k_logoff = 5;
constexpr std::uint32_t k_shutdown = 6;

// One console read as a test plays it: the text it reads (for a call that succeeds), and how it ends.
struct playedRead {
    const wchar_t* Text;
    bool Succeeded = true;
    std::uint32_t LastError = 0;
};

TEST(consoleWriteLength, neverEndsBetweenTheHalvesOfASurrogatePair) {
    const std::wstring face = {wchar_t(0xD83D), wchar_t(0xDE00)};
    EXPECT_EQ(consoleWriteLength(L"abc", 8), 3U);
    EXPECT_EQ(consoleWriteLength(L"abcdefghij", 8), 8U);
    EXPECT_EQ(consoleWriteLength(std::wstring(7, L'a') + face, 8), 7U);
    EXPECT_EQ(consoleWriteLength(std::wstring(6, L'a') + face + L"b", 8), 8U);
    EXPECT_EQ(consoleWriteLength(std::wstring(6, L'a') + face, 8), 8U);
    // An unpaired low half at the boundary is no pair to keep together.
    EXPECT_EQ(consoleWriteLength(std::wstring(7, L'a') + wchar_t(0xDE00) + L"b", 8), 8U);
}

TEST(takeConsoleRead, endsTheLineAsTheConsoleMeansIt) {
    struct row {
        const wchar_t* Before;
        consoleRead Read;
        consoleReadStep Expected;
        const wchar_t* After;
    };
    const row rows[] = {
        {L"", {false, false, L"key\r\n"}, consoleReadStep::line, L"key\r\n"},
        {L"", {false, false, L"key\r\nrest"}, consoleReadStep::line, L"key\r\n"},
        {L"", {false, false, L"ke"}, consoleReadStep::more, L"ke"},
        {L"ke", {false, false, L"y\r\n"}, consoleReadStep::line, L"key\r\n"},
        // Ctrl+Z ends the input only at the start of a line.
        {L"", {false, false, L"\x1a\r\n"}, consoleReadStep::endOfInput, L""},
        {L"", {false, false, L"ab\x1a\r\n"}, consoleReadStep::line, L"ab\x1a\r\n"},
        {L"ab", {false, false, L"\x1a\r\n"}, consoleReadStep::line, L"ab\x1a\r\n"},
        // Ctrl+C cancels the read, which may even succeed with nothing read, and takes nothing read before.
        {L"", {false, true, L""}, consoleReadStep::interrupted, L""},
        {L"", {true, true, L""}, consoleReadStep::interrupted, L""},
        {L"half", {true, true, L""}, consoleReadStep::interrupted, L"half"},
        {L"", {false, false, L""}, consoleReadStep::endOfInput, L""},
        {L"part", {false, false, L""}, consoleReadStep::line, L"part"},
        {L"", {true, false, L""}, consoleReadStep::failed, L""},
        {L"part", {true, false, L""}, consoleReadStep::line, L"part"},
        {L"abcd", {false, false, L"ef"}, consoleReadStep::tooLong, L"abcdef"},
        {L"abc", {false, false, L"d\r\n"}, consoleReadStep::tooLong, L"abcd\r\n"},
    };
    for (const row& r : rows) {
        std::wstring line = r.Before;
        EXPECT_EQ(takeConsoleRead(line, r.Read, 5), r.Expected) << "row " << &r - rows;
        EXPECT_EQ(line, r.After) << "row " << &r - rows;
    }
}

// The reads a console gives are played one by one; the line ends where takeConsoleRead says, with no read after.
TEST(readConsoleLineThrough, endsWhereTheReadsSayAndTakesACancelledReadForCtrlC) {
    struct row {
        std::vector<playedRead> Reads;
        consoleReadStep Step;
        const wchar_t* Text;
        std::uint32_t Failure;
    };
    const row rows[] = {
        {{{L"key\r\n"}}, consoleReadStep::line, L"key\r\n", 0},
        {{{L"ke"}, {L"y\r\nrest"}}, consoleReadStep::line, L"key\r\n", 0},
        // A read that succeeds with text is no cancel, whatever the last error says.
        {{{L"key\r\n", true, k_aborted}}, consoleReadStep::line, L"key\r\n", 0},
        // Ctrl+C cancels the read: it fails, or succeeds with nothing read, with ERROR_OPERATION_ABORTED.
        {{{L"", true, k_aborted}}, consoleReadStep::interrupted, L"", 0},
        {{{L"", false, k_aborted}}, consoleReadStep::interrupted, L"", 0},
        {{{L"half-"}, {L"", false, k_aborted}}, consoleReadStep::interrupted, L"half-", 0},
        {{{L"half-"}, {L"", true, k_aborted}}, consoleReadStep::interrupted, L"half-", 0},
        {{{L""}}, consoleReadStep::endOfInput, L"", 0},
        {{{L"\x1a\r\n"}}, consoleReadStep::endOfInput, L"", 0},
        {{{L"", false, k_invalidHandle}}, consoleReadStep::failed, L"", k_invalidHandle},
        {{{L"part"}, {L"", false, k_invalidHandle}}, consoleReadStep::line, L"part", 0},
        {{{L"abcdef"}, {L"ghi"}}, consoleReadStep::tooLong, L"abcdefghi", 0},
    };
    for (const row& r : rows) {
        std::size_t made = 0;
        const consoleLine line = readConsoleLineThrough(
            [&](std::span<wchar_t> buffer) {
                EXPECT_EQ(buffer.size(), 8U);
                if (made == r.Reads.size()) {
                    ADD_FAILURE() << "a read after the last, row " << &r - rows;
                    return consoleCall{false, 0, k_invalidHandle};
                }
                const playedRead& read = r.Reads[made++];
                const std::wstring_view text(read.Text);
                text.copy(buffer.data(), buffer.size());
                return consoleCall{read.Succeeded, read.Succeeded ? text.size() : 0, read.LastError};
            },
            8, 8);
        EXPECT_EQ(line.Step, r.Step) << "row " << &r - rows;
        EXPECT_EQ(line.Text, r.Text) << "row " << &r - rows;
        EXPECT_EQ(line.Failure, r.Failure) << "row " << &r - rows;
        EXPECT_EQ(made, r.Reads.size()) << "row " << &r - rows;
    }
}

// No handler keeps an event from ending the program; Ctrl+C and Ctrl+Break, after which the console stays, also
// leave the screen without the line and with the note.
TEST(handleControlEvent, everyEventEndsTheProgramWithTheEchoBackAndCtrlCTakesTheLineAway) {
    struct row {
        std::uint32_t Event;
        std::size_t Shown;
        bool Plain;
        lineErasure Erase;
        bool SayNote;
    };
    const row rows[] = {
        // Ctrl+C and Ctrl+Break: a shown line is erased as the console can, and the note is said.
        {k_controlC, 0, false, lineErasure::none, true},
        {k_controlC, 40, false, lineErasure::controls, true},
        {k_controlC, 40, true, lineErasure::blanks, true},
        {k_controlBreak, 0, true, lineErasure::none, true},
        {k_controlBreak, 1, false, lineErasure::controls, true},
        {k_controlBreak, 600, true, lineErasure::blanks, true},
        // The console closing, the user logging off, the system shutting down, and an event yet unknown.
        {k_close, 40, false, lineErasure::none, false},
        {k_logoff, 40, true, lineErasure::none, false},
        {k_shutdown, 40, false, lineErasure::none, false},
        {7, 40, false, lineErasure::none, false},
    };
    for (const row& r : rows) {
        const controlEventHandling handling = handleControlEvent(r.Event, r.Shown, r.Plain);
        EXPECT_TRUE(handling.PutEchoBack) << "row " << &r - rows;
        EXPECT_TRUE(handling.EndsProgram) << "row " << &r - rows;
        EXPECT_EQ(handling.Erase, r.Erase) << "row " << &r - rows;
        EXPECT_EQ(handling.SayNote, r.SayNote) << "row " << &r - rows;
    }
}

#ifdef _WIN32
// The rules spell the values out to build everywhere; here they are the Windows headers' own.
TEST(handleControlEvent, takesTheValuesOfTheWindowsHeaders) {
    static_assert(k_aborted == ERROR_OPERATION_ABORTED && k_invalidHandle == ERROR_INVALID_HANDLE);
    static_assert(k_controlC == CTRL_C_EVENT && k_controlBreak == CTRL_BREAK_EVENT && k_close == CTRL_CLOSE_EVENT &&
                  k_logoff == CTRL_LOGOFF_EVENT && k_shutdown == CTRL_SHUTDOWN_EVENT);
}
#endif

}  // namespace
}  // namespace kelvora
