/*
 * Stands in for the config functions and decodeMembers: those returning a result fail with "not
 * implemented", while encodeConfig gives an empty string. It defines the same functions as
 * config.cpp, so a program links one or the other.
 */
#include "store/config.h"
#include "store/json_members.h"

namespace kelvora {

result<std::string> configPath(createDirectory) { return std::unexpected(makeError("not implemented")); }
result<config> loadConfig() { return std::unexpected(makeError("not implemented")); }
result<config> decodeConfig(std::string_view) { return std::unexpected(makeError("not implemented")); }
std::string encodeConfig(const config&) { return {}; }
result<void> saveConfig(const std::string&, const config&) { return std::unexpected(makeError("not implemented")); }
result<void> decodeMembers(std::string_view, std::span<const jsonMember>) {
    return std::unexpected(makeError("not implemented"));
}

}  // namespace kelvora
