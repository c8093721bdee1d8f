#pragma once

#include <string>
#include <string_view>

namespace kelvora {

// Quote untrusted text for a message: printable characters as they are, everything else escaped.
std::string quoted(std::string_view text);

}  // namespace kelvora
