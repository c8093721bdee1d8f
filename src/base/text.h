#pragma once

#include <string>
#include <string_view>

namespace kelvora {

// `text` without leading and trailing Unicode white space (U+FEFF and U+200B are not white space).
std::string_view trimSpace(std::string_view text);

// `text` with each control character (C0, DEL, C1) and each byte that is not part of valid UTF-8 shown as '?'.
std::string withoutControls(std::string_view text);

}  // namespace kelvora
