#pragma once

#include <cstdint>

#include "commands/scan_tally.h"

namespace kelvora {

// The transient progress line of a folder scan on a terminal.
struct scanProgress {
    bool enabled = false;
    bool shown = false;
    std::int64_t startedAt = 0;
    std::int64_t shownAt = 0;
};

// Start timing a scan; the line is only ever shown when standard error is a terminal.
scanProgress startProgress();

// Show the counts so far once the scan has run for a while, at most a few times a second.
void updateProgress(scanProgress& progress, const scanTally& tally);

// Erase the progress line, if one is shown, so that other output starts on a clean line.
void clearProgress(scanProgress& progress);

// Tell whether standard error is a terminal.
bool standardErrorIsTerminal();

// A cheap monotonic clock in milliseconds.
std::int64_t coarseMilliseconds();

}  // namespace kelvora
