#pragma once

#include <span>
#include <string>

namespace kelvora {

// Give sync's folder argument back the trailing backslash that the Windows rules for splitting a command line took
// away: in cmd, `sync "D:\sub\"` arrives as `D:\sub"`, as a backslash before a double quote escapes the quote. A
// double quote cannot be part of a Windows path, so a trailing one in any argument of sync that is no option is read
// as the backslash typed. Other commands' arguments are left as they are.
void mendFolderArguments(std::span<std::string> args);

}  // namespace kelvora
