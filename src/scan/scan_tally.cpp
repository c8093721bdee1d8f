/*
 * Keeps a running file count and byte total, and a short list of the largest files that stays
 * sorted by one ordering, which decides both where an entry goes and whether it displaces the last
 * one.
 */
#include "scan/scan_tally.h"

#include <algorithm>
#include <limits>

namespace kelvora {

bool listedBefore(const fileEntry& first, const fileEntry& second) {
    if (first.Size != second.Size) {
        return first.Size > second.Size;
    }
    return first.Path < second.Path;
}

void addSaturating(std::int64_t& total, std::int64_t more) {
    if (__builtin_add_overflow(total, more, &total)) {
        total = std::numeric_limits<std::int64_t>::max();
    }
}

void countFile(scanTally& tally, std::int64_t size) {
    ++tally.Files;
    addSaturating(tally.TotalBytes, size);
}

void offerLargest(scanTally& tally, fileEntry entry) {
    std::vector<fileEntry>& largest = tally.Largest;
    if (largest.size() == k_largestShown) {
        // A tie with the last entry is refused too, so the list never grows past k_largestShown.
        if (!listedBefore(entry, largest.back())) {
            return;
        }
        largest.pop_back();
    }
    const auto place = std::upper_bound(largest.begin(), largest.end(), entry, listedBefore);
    largest.insert(place, std::move(entry));
}

}  // namespace kelvora
