/*
 * Checks the path cleaning that turns a folder argument and a working directory into one absolute
 * path, in POSIX and Windows form, and the measuring of a Windows path's root. The paths are plain
 * text made up for the tables; no test creates them on disk. The root matters because ".." must
 * stop there.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "scan/folder_path.h"

namespace kelvora {
namespace {

TEST(cleanAbsolutePath, joinsAndCleansWithoutResolvingLinks) {
    struct row {
        std::string_view Folder;
        std::string_view Working;
        std::string_view Expected;
    };
    // A relative folder is joined to the working directory before cleaning: "../x" in /w/d gives
    // /w/x. Extra ".." parts at the root are dropped. Only whole "." and ".." parts are special,
    // so "..." and "..a" stay names, and "~" is not expanded.
    const row rows[] = {
        {"/", "/w", "/"},
        {"/a/b/", "/w", "/a/b"},
        {"//a//b//", "/w", "/a/b"},
        {"/a/./b/.", "/w", "/a/b"},
        {"/a/../..", "/w", "/"},
        {"/..", "/w", "/"},
        {"rel", "/w/d", "/w/d/rel"},
        {"rel/", "/w/d", "/w/d/rel"},
        {".", "/w/d", "/w/d"},
        {"../x", "/w/d", "/w/x"},
        {"a/../../../..", "/w/d", "/"},
        {"...", "/w", "/w/..."},
        {"..a/b..", "/", "/..a/b.."},
        {"~", "/w", "/w/~"},
        {"x", "/", "/x"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(cleanAbsolutePath(r.Folder, r.Working, pathForm::posix), r.Expected)
            << r.Folder << " in " << r.Working;
    }
}

TEST(cleanAbsolutePath, windowsFormsKeepTheirRoot) {
    struct row {
        std::string_view Folder;
        std::string_view Working;
        std::string_view Expected;
    };
    // Both slashes separate parts and the result has backslashes. For a UNC path the server and
    // share belong to the root, so ".." cannot remove them, and a bare root keeps its closing
    // backslash.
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
        EXPECT_EQ(cleanAbsolutePath(r.Folder, r.Working, pathForm::windows), r.Expected)
            << r.Folder << " in " << r.Working;
    }
}

TEST(windowsRootLength, measuresDriveUncAndRootedForms) {
    struct row {
        std::string_view Path;
        std::size_t Length;
    };
    // The length takes in the separator after the root if there is one: \\server\share\a gives 2 +
    // 6 + 1 + 5 + 1 = 15, but //server/share ends at 14. A drive without a separator counts 2,
    // whatever follows it.
    const row rows[] = {
        {"", 0},
        {"rel\\x", 0},
        {"C:", 2},
        {"C:rel", 2},
        {"C:\\", 3},
        {"C:/a", 3},
        {"\\", 1},
        {"/a", 1},
        {"\\\\server\\share\\a", 15},
        {"//server/share", 14},
        {"\\\\server", 8},
    };
    for (const row& r : rows) {
        EXPECT_EQ(windowsRootLength(r.Path), r.Length) << r.Path;
    }
}

}  // namespace
}  // namespace kelvora
