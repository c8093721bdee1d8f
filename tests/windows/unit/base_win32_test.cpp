#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/win32.h"

namespace kelvora {
namespace {

TEST(extendedPath, liftsTheLengthLimitOfDriveAndUncPathsOnly) {
    struct row {
        std::string_view Path;
        std::wstring_view Expected;
    };
    const row rows[] = {
        {R"(C:\Users\me)", LR"(\\?\C:\Users\me)"},
        {"C:/Users/me", LR"(\\?\C:\Users\me)"},
        {R"(C:\)", LR"(\\?\C:\)"},
        {R"(\\server\share\dir)", LR"(\\?\UNC\server\share\dir)"},
        {"//server/share", LR"(\\?\UNC\server\share)"},
        {R"(\\?\C:\already)", LR"(\\?\C:\already)"},
        {R"(\\.\NUL)", LR"(\\.\NUL)"},
        {"C:relative", L"C:relative"},
        {R"(\rooted)", LR"(\rooted)"},
        {"relative/part", LR"(relative\part)"},
        {"C:\\M\xC3\xBCsik", L"\\\\?\\C:\\M\u00FCsik"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(extendedPath(r.Path), r.Expected) << r.Path;
    }
}

TEST(utf16, unpairedSurrogatesBecomeTheReplacementCharacter) {
    EXPECT_EQ(toUTF8(L"plain"), "plain");
    EXPECT_EQ(toUTF8(std::wstring_view(L"a\xD800z", 3)), "a\xEF\xBF\xBDz");
    EXPECT_EQ(toUTF8(std::wstring_view(L"\xD83D\xDE00", 2)), "\xF0\x9F\x98\x80");
    EXPECT_EQ(toUTF16("a\xFFz"), L"a\uFFFDz");
    EXPECT_EQ(toUTF16(""), L"");
}

TEST(messageLine, dropsWhatEndsASystemMessage) {
    EXPECT_EQ(messageLine(L"Access is denied.\r\n"), "Access is denied");
    EXPECT_EQ(messageLine(L"The operation timed out \r\n"), "The operation timed out");
    EXPECT_EQ(messageLine(L"v1.2 is not 1.3"), "v1.2 is not 1.3");
    EXPECT_EQ(messageLine(L"\u00C9chec.\r\n"),
              "\xC3\x89"
              "chec");
    EXPECT_EQ(messageLine(L". \r\n"), "");
    EXPECT_EQ(messageLine(L""), "");
}

TEST(systemMessage, givesOneLineAndFallsBackFromTheLibraryToTheSystem) {
    // Loaded as the program loads it. Wine's winhttp.dll holds no messages of its own, so only the way through to
    // the system's table shows here.
    ASSERT_NE(LoadLibraryW(L"winhttp.dll"), nullptr);
    const std::string denied = systemMessage(ERROR_ACCESS_DENIED);
    EXPECT_FALSE(denied.empty());
    EXPECT_EQ(denied.find_first_of("\r\n"), std::string::npos) << denied;
    EXPECT_FALSE(denied.ends_with('.') || denied.ends_with(' ')) << denied;
    EXPECT_EQ(systemMessage(ERROR_ACCESS_DENIED, L"winhttp.dll"), denied);
    EXPECT_EQ(windowsError(ERROR_ACCESS_DENIED, "open").Message, "open: " + denied);
}

TEST(systemMessage, isEmptyForACodeNoTableHolds) {
    constexpr unsigned long unknown = 0x20001234;
    EXPECT_EQ(systemMessage(unknown), "");
    EXPECT_EQ(systemMessage(unknown, L"winhttp.dll"), "");
    EXPECT_EQ(windowsError(unknown, "open").Message, "open: error 536875572");
}

}  // namespace
}  // namespace kelvora
