#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "commands/scan_paths.h"
#include "commands/scan_progress.h"
#include "commands/scan_tally.h"

namespace kelvora {

// The counts of a scan so far, added to by every thread and read by the one that draws progress.
struct scanCounts {
    std::atomic<std::int64_t> files{0};
    std::atomic<std::int64_t> bytes{0};
};

// One thread's share of a scan: its own tally, merged with the others' once at the end.
struct threadTally {
    scanTally tally;
    std::int64_t unsharedFiles = 0;
    std::int64_t unsharedBytes = 0;
};

// Count the regular file `name` of `size` bytes in the directory `node`.
void countScannedFile(threadTally& own, const pathNode* node, std::string_view name, std::int64_t size, char separator);

// Add what `own` counted since the last call to `counts`.
void shareCounts(threadTally& own, scanCounts& counts);

// Draw the progress line from `counts`; only the thread that owns `progress` calls it.
void drawProgress(scanProgress& progress, const scanCounts& counts);

// The tallies of all threads as one: sums, and the largest files under the report's order, so the
// result does not depend on which thread counted what.
void mergeTallies(std::vector<threadTally>& tallies, scanTally& into);

// The threads a scan starts on a machine where the process may run on `processors` CPUs.
std::size_t scanThreadsFor(std::size_t processors);

}  // namespace kelvora
