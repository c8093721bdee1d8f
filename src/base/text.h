#pragma once

#include <string_view>

namespace kelvora {

// `text` without leading and trailing Unicode white space (U+FEFF and U+200B are not white space).
std::string_view trimSpace(std::string_view text);

}  // namespace kelvora
