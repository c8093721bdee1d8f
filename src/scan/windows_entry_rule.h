#pragma once

#include <cstdint>

namespace kelvora {

// What a Windows folder walk does with one entry.
enum class entryRole { descend, count, skip };

// The role of an entry from its file attributes and, for a reparse point, its reparse tag. A directory is
// entered unless its tag is a name surrogate (symbolic links, junctions, mount points), so folders that a cloud
// provider keeps as placeholders are still walked (a missing tag counts as a link); a file counts unless it is a device
// or a reparse point other than a deduplicated, WOF-compressed or cloud placeholder file or a file that a storage tier
// keeps elsewhere (offline or recalled on access, and no link, app execution alias or socket).
entryRole windowsEntryRole(std::uint32_t attributes, std::uint32_t reparseTag);

}  // namespace kelvora
