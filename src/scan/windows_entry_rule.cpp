#include "scan/windows_entry_rule.h"

namespace kelvora {
namespace {

// The values of winnt.h, spelt out so that the rule builds and is tested everywhere.
constexpr std::uint32_t k_attributeDirectory = 0x10;
constexpr std::uint32_t k_attributeDevice = 0x40;
constexpr std::uint32_t k_attributeReparsePoint = 0x400;
constexpr std::uint32_t k_attributeOffline = 0x1000;
constexpr std::uint32_t k_attributeRecallOnOpen = 0x40000;
constexpr std::uint32_t k_attributeRecallOnDataAccess = 0x400000;
constexpr std::uint32_t k_tagNameSurrogate = 0x20000000;
constexpr std::uint32_t k_tagDeduplicated = 0x80000013;
constexpr std::uint32_t k_tagWOF = 0x80000017;
constexpr std::uint32_t k_tagCloud = 0x9000001A;
constexpr std::uint32_t k_tagCloudFlags = 0x0000F000;
constexpr std::uint32_t k_tagAppExecutionLink = 0x8000001B;
constexpr std::uint32_t k_tagUnixSocket = 0x80000023;

// Tags of a file whose data is its own, kept elsewhere: deduplicated, WOF-compressed and cloud placeholders.
// Such a file is counted by the size the listing gives and never opened, as opening may download it.
bool holdsItsOwnData(std::uint32_t tag) {
    return tag == k_tagDeduplicated || tag == k_tagWOF || (tag & ~k_tagCloudFlags) == k_tagCloud;
}

// A file whose data a storage tier keeps (Azure File Sync, ProjFS, HSM, SIS, WIM and their like) is marked as
// such by its attributes whatever its tag. Links and the special files that are reparse points carry no data of
// their own to recall, and a missing tag, as Wine reports its links, counts as a link.
bool recalledFromElsewhere(std::uint32_t attributes, std::uint32_t tag) {
    constexpr std::uint32_t k_recalled = k_attributeOffline | k_attributeRecallOnOpen | k_attributeRecallOnDataAccess;
    const bool special =
        tag == 0 || (tag & k_tagNameSurrogate) != 0 || tag == k_tagAppExecutionLink || tag == k_tagUnixSocket;
    return (attributes & k_recalled) != 0 && !special;
}

}  // namespace

entryRole windowsEntryRole(std::uint32_t attributes, std::uint32_t reparseTag) {
    const bool reparse = (attributes & k_attributeReparsePoint) != 0;
    if ((attributes & k_attributeDirectory) != 0) {
        // No tag at all is no tag Windows gives out; Wine reports its symbolic links so, and they stay links.
        const bool link = reparse && (reparseTag == 0 || (reparseTag & k_tagNameSurrogate) != 0);
        return link ? entryRole::skip : entryRole::descend;
    }
    if ((attributes & k_attributeDevice) != 0) {
        return entryRole::skip;
    }
    if (reparse && !holdsItsOwnData(reparseTag) && !recalledFromElsewhere(attributes, reparseTag)) {
        return entryRole::skip;
    }
    return entryRole::count;
}

}  // namespace kelvora
