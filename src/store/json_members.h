#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"

namespace kelvora {

// One member of interest in a JSON object and the field it fills.
struct jsonMember {
    std::string_view Name;
    std::variant<std::string*, std::int64_t*> Field;
};

// Decode `text`, exactly one JSON object or null, into the fields of `members`, with the lenient
// member rules that the pairing file and the ping reply share. Invalid JSON sets no field at all.
// A member of the wrong type or range leaves its field alone and fails the decode after the other
// members have been set, so a caller that tolerates the error may still read them.
result<void> decodeMembers(std::string_view text, std::span<const jsonMember> members);

}  // namespace kelvora
