#include "scan/scan_shared.h"

#include <algorithm>

namespace kelvora {
namespace {

// On 15 CPUs a five-level tree of 1M files still gained from 12 threads to 15 and one folder of 1M
// files no longer did past 8; a thread more costs a stack, a listing buffer and descriptors.
constexpr std::size_t k_mostScanThreads = 16;

}  // namespace

void sharedLargest::offer(const pathNode* node, std::string_view name, std::int64_t size, char separator) {
    if (size < m_floor.load(std::memory_order_relaxed)) {
        return;
    }
    fileEntry entry{relativePathOf(node, name, separator), size};
    const std::lock_guard<std::mutex> held(m_lock);
    if (mayJoinLargest(m_tally, size)) {
        offerLargest(m_tally, std::move(entry));
        if (m_tally.Largest.size() == k_largestShown) {
            m_floor.store(m_tally.Largest.back().Size, std::memory_order_relaxed);
        }
    }
}

void countScannedFile(threadTally& own, sharedLargest& largest, const pathNode* node, std::string_view name,
                      std::int64_t size, char separator) {
    countFile(own.Tally, size);
    ++own.UnsharedFiles;
    own.UnsharedBytes += size;
    largest.offer(node, name, size, separator);
}

void shareCounts(threadTally& own, scanCounts& counts) {
    if (own.UnsharedFiles != 0) {
        counts.Files.fetch_add(own.UnsharedFiles, std::memory_order_relaxed);
        counts.Bytes.fetch_add(own.UnsharedBytes, std::memory_order_relaxed);
        own.UnsharedFiles = 0;
        own.UnsharedBytes = 0;
    }
}

void reportProgress(const scanWatcher& watch, const scanCounts& counts) {
    if (!watch) {
        return;
    }
    scanTally sofar;
    sofar.Files = counts.Files.load(std::memory_order_relaxed);
    sofar.TotalBytes = std::max<std::int64_t>(0, counts.Bytes.load(std::memory_order_relaxed));
    watch(sofar);
}

std::function<void()> progressTick(const scanWatcher& watch, const scanCounts& counts) {
    if (!watch) {
        return {};
    }
    return [&watch, &counts] { reportProgress(watch, counts); };
}

result<void> finishScan(bool outOfMemory, const firstFailure& failures, const std::vector<threadTally>& tallies,
                        sharedLargest& largest, scanTally& into) {
    if (outOfMemory) {
        return std::unexpected(makeError("out of memory"));
    }
    if (failures.any()) {
        return std::unexpected(failures.failure());
    }
    // Merged apart from `into`, which it then replaces, so that memory running out here leaves it as it was.
    scanTally merged;
    for (const threadTally& own : tallies) {
        merged.Files += own.Tally.Files;
        addSaturating(merged.TotalBytes, own.Tally.TotalBytes);
    }
    for (fileEntry& entry : largest.listed()) {
        offerLargest(merged, std::move(entry));
    }
    into = std::move(merged);
    return {};
}

std::size_t scanThreadsForCPUs(std::size_t processors) {
    return std::clamp<std::size_t>(processors, 1, k_mostScanThreads);
}

// A thread waits on one read at a time, so a few CPUs keep too few reads in flight; past that, threads beyond the
// CPUs only contend, as every folder's subfolders are queued as soon as it is listed: on 15 CPUs, 1M files five
// levels deep read from the disk took 1.06-1.07 of the time on 30 threads that they took on 15.
std::size_t scanThreadsWaitingOnDisk(std::size_t threads) {
    return std::clamp<std::size_t>(threads, 8, k_mostScanThreads);
}

}  // namespace kelvora
