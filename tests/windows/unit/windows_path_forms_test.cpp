#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/win32.h"
#include "commands/folder_walk.h"

namespace kelvora {
namespace {

TEST(extendedPath, liftsTheLengthLimitOfDriveAndUncPathsOnly) {
    struct row {
        std::string_view path;
        std::wstring_view expected;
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
        EXPECT_EQ(extendedPath(r.path), r.expected) << r.path;
    }
}

TEST(cleanAbsolutePath, windowsFormsKeepTheirRoot) {
    struct row {
        std::string_view folder;
        std::string_view working;
        std::string_view expected;
    };
    const row rows[] = {
        {R"(C:\a\b\)", R"(C:\w)", R"(C:\a\b)"},
        {"C:/a//b/./c", R"(C:\w)", R"(C:\a\b\c)"},
        {R"(C:\a\..\..\..)", R"(C:\w)", R"(C:\)"},
        {R"(C:\)", R"(C:\w)", R"(C:\)"},
        {"rel", R"(C:\w\d)", R"(C:\w\d\rel)"},
        {R"(..\x)", R"(C:\w\d)", R"(C:\w\x)"},
        {R"(\\server\share\a\..\b)", R"(C:\w)", R"(\\server\share\b)"},
        {R"(\\server\share\..\..)", R"(C:\w)", R"(\\server\share\)"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(cleanAbsolutePath(r.folder, r.working), r.expected) << r.folder << " in " << r.working;
    }
}

TEST(utf16, unpairedSurrogatesBecomeTheReplacementCharacter) {
    EXPECT_EQ(toUTF8(L"plain"), "plain");
    EXPECT_EQ(toUTF8(std::wstring_view(L"a\xD800z", 3)), "a\xEF\xBF\xBDz");
    EXPECT_EQ(toUTF8(std::wstring_view(L"\xD83D\xDE00", 2)), "\xF0\x9F\x98\x80");
    EXPECT_EQ(toUTF16("a\xFFz"), L"a\uFFFDz");
    EXPECT_EQ(toUTF16(""), L"");
}

}  // namespace
}  // namespace kelvora
