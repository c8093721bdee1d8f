#pragma once

#include <algorithm>
#include <vector>

#include "scan/scan_tally.h"

namespace kelvora {

// The files that a scan's report lists as the largest, found the slow way: sort `files` whole, keep the first ten.
inline std::vector<fileEntry> firstTenOfFullSort(std::vector<fileEntry> files) {
    std::sort(files.begin(), files.end(), listedBefore);
    files.resize(std::min(files.size(), k_largestShown));
    return files;
}

}  // namespace kelvora
