#pragma once

#include <cstdio>
#include <string_view>

namespace kelvora {

// Write text as it is.
void writeText(std::FILE* stream, std::string_view text);

// Write text followed by one line break.
void printLine(std::FILE* stream, std::string_view text);

}  // namespace kelvora
