#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvora {

inline constexpr std::size_t k_largestShown = 10;

// One scanned regular file: its path relative to the scanned folder and its length in bytes.
struct fileEntry {
    std::string Path;
    std::int64_t Size = 0;

    bool operator==(const fileEntry&) const = default;
};

// What a folder scan keeps: the file count, the size total and the largest files in report order.
struct scanTally {
    std::int64_t Files = 0;
    std::int64_t TotalBytes = 0;
    std::vector<fileEntry> Largest;
};

// Tell whether `first` is listed before `second`: larger size first, then path in ascending byte order.
bool listedBefore(const fileEntry& first, const fileEntry& second);

// Add `more` to `total`, stopping at the largest count instead of wrapping.
void addSaturating(std::int64_t& total, std::int64_t more);

// Count one file of `size` bytes; the total stops at the largest count instead of wrapping.
void countFile(scanTally& tally, std::int64_t size);

// Tell whether a file of `size` bytes could join the largest files, before its path is known.
inline bool mayJoinLargest(const scanTally& tally, std::int64_t size) {
    return tally.Largest.size() < k_largestShown || size >= tally.Largest.back().Size;
}

// Keep `entry` among the largest files if it ranks high enough.
void offerLargest(scanTally& tally, fileEntry entry);

}  // namespace kelvora
