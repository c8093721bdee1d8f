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
    std::string_view name;
    std::variant<std::string*, std::int64_t*> field;
};

// Decode `text`, exactly one JSON object or null, into the fields of `members`, with the lenient
// member rules that the pairing file and the ping reply share. Fields are only set after the whole
// text has been validated.
result<void> decodeMembers(std::string_view text, std::span<const jsonMember> members);

}  // namespace kelvora
