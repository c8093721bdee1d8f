#pragma once

#include <span>
#include <string>

#include "base/error.h"

namespace kelvora {

using commandBody = result<void> (*)();

// Run the program on its arguments (without the program name) and return the exit status.
int run(std::span<const std::string> args);

// Say on standard error that memory ran out, without allocating any, and return the exit status of a failed command.
int reportOutOfMemory();

// Run a command that takes no further arguments.
int noArgs(std::span<const std::string> rest, std::string_view name, commandBody body);

// Check the arguments of status, which takes only --json, and show the status.
int runStatus(std::span<const std::string> rest);

// Check the arguments of sync and run the folder preview.
int runSync(std::span<const std::string> rest);

}  // namespace kelvora
