/*
 * Reads variables through getenv and copies each value; one set to an empty text gives an empty
 * string, not nullopt.
 */
#include <cstdlib>

#include "api/proxy_choice.h"

namespace kelvora {

environmentLookup processEnvironment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string(value);
    };
}

}  // namespace kelvora
