#include <gtest/gtest.h>

#include <string>

#include "base/windows_console_rule.h"

namespace kelvora {
namespace {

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

}  // namespace
}  // namespace kelvora
