#include "commands/scan_shared.h"

#include <algorithm>
#include <limits>

namespace kelvora {
namespace {

// Past this many threads a scan gets no faster on the machines measured: the file system's own
// locks and the memory bus are the limit, while each thread costs a stack and descriptors.
constexpr std::size_t k_mostScanThreads = 16;

}  // namespace

void countScannedFile(threadTally& own, const pathNode* node, std::string_view name, std::int64_t size,
                      char separator) {
    countFile(own.tally, size);
    ++own.unsharedFiles;
    own.unsharedBytes += size;
    if (mayJoinLargest(own.tally, size)) {
        offerLargest(own.tally, fileEntry{relativePathOf(node, name, separator), size});
    }
}

void shareCounts(threadTally& own, scanCounts& counts) {
    if (own.unsharedFiles != 0) {
        counts.files.fetch_add(own.unsharedFiles, std::memory_order_relaxed);
        counts.bytes.fetch_add(own.unsharedBytes, std::memory_order_relaxed);
        own.unsharedFiles = 0;
        own.unsharedBytes = 0;
    }
}

void drawProgress(scanProgress& progress, const scanCounts& counts) {
    if (!progress.enabled) {
        return;
    }
    scanTally sofar;
    sofar.files = counts.files.load(std::memory_order_relaxed);
    sofar.totalBytes = std::max<std::int64_t>(0, counts.bytes.load(std::memory_order_relaxed));
    updateProgress(progress, sofar);
}

void mergeTallies(std::vector<threadTally>& tallies, scanTally& into) {
    for (threadTally& own : tallies) {
        into.files += own.tally.files;
        if (__builtin_add_overflow(into.totalBytes, own.tally.totalBytes, &into.totalBytes)) {
            into.totalBytes = std::numeric_limits<std::int64_t>::max();
        }
        for (fileEntry& entry : own.tally.largest) {
            offerLargest(into, std::move(entry));
        }
    }
}

std::size_t scanThreadsFor(std::size_t processors) { return std::clamp<std::size_t>(processors, 1, k_mostScanThreads); }

}  // namespace kelvora
