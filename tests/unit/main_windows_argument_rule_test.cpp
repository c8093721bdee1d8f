#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/windows_argument_rule.h"

namespace kelvora {
namespace {

TEST(mendFolderArguments, aTrailingQuoteOfSyncsFolderIsTheBackslashTyped) {
    struct row {
        std::vector<std::string> Args;  // as Windows splits the command line
        std::vector<std::string> Expected;
    };
    const row rows[] = {
        // sync "D:\sub\", sync --dry-run "D:\", sync "\" and sync "D:\sub\" with a folder name holding blanks.
        {{"sync", R"(D:\sub")"}, {"sync", R"(D:\sub\)"}},
        {{"sync", "--dry-run", R"(D:")"}, {"sync", "--dry-run", R"(D:\)"}},
        {{"sync", R"(")"}, {"sync", R"(\)"}},
        {{"sync", R"(D:\my music")", "--dry-run"}, {"sync", R"(D:\my music\)", "--dry-run"}},
        {{"sync", R"(\\server\share\")"}, {"sync", R"(\\server\share\\)"}},
        // Two folders stay two, for the usage error to name as typed.
        {{"sync", R"(a")", R"(b")"}, {"sync", R"(a\)", R"(b\)"}},
        // Only a trailing quote: one inside the argument is left for the path check to refuse.
        {{"sync", R"(D:\sub" --dry-run)"}, {"sync", R"(D:\sub" --dry-run)"}},
        {{"sync", R"(D:\sub\)"}, {"sync", R"(D:\sub\)"}},
        {{"sync", ""}, {"sync", ""}},
        {{"sync"}, {"sync"}},
        // Options, and every other command's arguments, are not folders.
        {{"sync", R"(--dry-run")"}, {"sync", R"(--dry-run")"}},
        {{"pair", R"(D:\sub")"}, {"pair", R"(D:\sub")"}},
        {{R"(sync")", R"(D:\sub")"}, {R"(sync")", R"(D:\sub")"}},
        {{}, {}},
    };
    for (const row& r : rows) {
        std::vector<std::string> args = r.Args;
        mendFolderArguments(args);
        EXPECT_EQ(args, r.Expected) << testing::PrintToString(r.Args);
    }
}

}  // namespace
}  // namespace kelvora
