#include "base/console.h"

#include "base/text.h"

namespace kelvora {

std::string outsideText(std::FILE* stream, std::string_view text) {
    return isTerminal(stream) ? withoutControls(text) : std::string(text);
}

}  // namespace kelvora
