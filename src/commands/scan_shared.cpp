/*
 * Lets several threads count files with little waiting: each adds to a tally of its own, passes
 * its counts on to shared atomics in batches for the progress line, and offers its files to one
 * common list of the largest. mergeTallies reads the tallies without a lock, so it must run after
 * the threads have finished counting.
 */
#include "commands/scan_shared.h"

#include <algorithm>
#include <limits>

namespace kelvora {
namespace {

// On 15 CPUs a five-level tree of 1M files still gained from 12 threads to 15 and one folder of 1M
// files no longer did past 8; a thread more costs a stack, a listing buffer and descriptors.
constexpr std::size_t k_mostScanThreads = 16;

}  // namespace

void sharedLargest::offer(const pathNode* node, std::string_view name, std::int64_t size, char separator) {
    // Turns small files away before a path is built or the lock taken; the check under the lock
    // decides for the rest.
    if (size < floor_.load(std::memory_order_relaxed)) {
        return;
    }
    fileEntry entry{relativePathOf(node, name, separator), size};
    const std::lock_guard<std::mutex> held(lock_);
    if (mayJoinLargest(tally_, size)) {
        offerLargest(tally_, std::move(entry));
        // Until the list is full, a file of any size may still find a place, so the floor is not
        // raised.
        if (tally_.largest.size() == k_largestShown) {
            floor_.store(tally_.largest.back().size, std::memory_order_relaxed);
        }
    }
}

void countScannedFile(threadTally& own, sharedLargest& largest, const pathNode* node, std::string_view name,
                      std::int64_t size, char separator) {
    countFile(own.tally, size);
    ++own.unsharedFiles;
    own.unsharedBytes += size;
    largest.offer(node, name, size, separator);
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
    // An atomic sum wraps on overflow, so a total that turned negative is drawn as 0.
    sofar.totalBytes = std::max<std::int64_t>(0, counts.bytes.load(std::memory_order_relaxed));
    updateProgress(progress, sofar);
}

void mergeTallies(const std::vector<threadTally>& tallies, sharedLargest& largest, scanTally& into) {
    for (const threadTally& own : tallies) {
        into.files += own.tally.files;
        if (__builtin_add_overflow(into.totalBytes, own.tally.totalBytes, &into.totalBytes)) {
            into.totalBytes = std::numeric_limits<std::int64_t>::max();
        }
    }
    for (fileEntry& entry : largest.listed()) {
        offerLargest(into, std::move(entry));
    }
}

// 0 processors still give one thread, and 64 give 16.
std::size_t scanThreadsFor(std::size_t processors) { return std::clamp<std::size_t>(processors, 1, k_mostScanThreads); }

}  // namespace kelvora
