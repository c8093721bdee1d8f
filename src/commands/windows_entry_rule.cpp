#include "commands/windows_entry_rule.h"

namespace kelvora {
namespace {

// The values of winnt.h, spelt out so that the rule builds and is tested everywhere.
constexpr std::uint32_t k_attributeDirectory = 0x10;
constexpr std::uint32_t k_attributeDevice = 0x40;
constexpr std::uint32_t k_attributeReparsePoint = 0x400;
constexpr std::uint32_t k_tagNameSurrogate = 0x20000000;
constexpr std::uint32_t k_tagDeduplicated = 0x80000013;

}  // namespace

entryRole windowsEntryRole(std::uint32_t attributes, std::uint32_t reparseTag) {
    const bool reparse = (attributes & k_attributeReparsePoint) != 0;
    if ((attributes & k_attributeDirectory) != 0) {
        // No tag at all is no tag Windows gives out; Wine reports its symbolic links so, and they stay links.
        const bool link = reparse && (reparseTag == 0 || (reparseTag & k_tagNameSurrogate) != 0);
        return link ? entryRole::skip : entryRole::descend;
    }
    if ((reparse && reparseTag != k_tagDeduplicated) || (attributes & k_attributeDevice) != 0) {
        return entryRole::skip;
    }
    return entryRole::count;
}

}  // namespace kelvora
