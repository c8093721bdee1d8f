#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "scan/folder_walk.h"
#include "scan/scan_paths.h"
#include "scan/scan_tally.h"

namespace kelvora {

// A thread adds its count to the shared one every so many listed entries, and thread 0 looks whether
// the progress line is due every so many: often enough to show, rarely enough to cost nothing.
inline constexpr unsigned k_entriesPerShare = 256;
inline constexpr unsigned k_entriesPerProgressCheck = 32;

// The counts of a scan so far, added to by every thread and read by the one that draws progress.
struct scanCounts {
    std::atomic<std::int64_t> Files{0};
    std::atomic<std::int64_t> Bytes{0};
};

// One thread's count and total, summed with the others' once at the end. A cache line of its own, as the thread
// writes it for every file.
struct alignas(64) threadTally {
    scanTally Tally;
    std::int64_t UnsharedFiles = 0;
    std::int64_t UnsharedBytes = 0;
};

// The largest files of all threads in one list: a path is only made for a file whose size reaches
// the smallest listed, which few do, so the lock is rarely taken and only ten paths are held.
class sharedLargest {
public:
    void offer(const pathNode* node, std::string_view name, std::int64_t size, char separator);

    // The list; only once the scan has ended.
    std::vector<fileEntry>& listed() { return m_tally.Largest; }

private:
    std::mutex m_lock;
    std::atomic<std::int64_t> m_floor{-1};
    scanTally m_tally;
};

// Count the regular file `name` of `size` bytes in the directory `node`.
void countScannedFile(threadTally& own, sharedLargest& largest, const pathNode* node, std::string_view name,
                      std::int64_t size, char separator);

// Add what `own` counted since the last call to `counts`.
void shareCounts(threadTally& own, scanCounts& counts);

// Show `watch` the counts so far from `counts`; only the thread that called walkFolder calls it.
void reportProgress(const scanWatcher& watch, const scanCounts& counts);

// What the work queues run now and then to show `watch` the counts so far; none when nobody watches.
std::function<void()> progressTick(const scanWatcher& watch, const scanCounts& counts);

// The pacing of the entries the threads list, for the watcher: every so many entries of a listing, and at the
// end of each item, a thread adds its counts to the shared ones, and every so many entries thread 0, the one that
// called walkFolder, shows the watcher the counts. With nobody watching nothing is shared: the tallies are summed
// once at the end, and the threads do not contend for the shared counts.
class scanPacing {
public:
    scanPacing(const scanWatcher& watch, scanCounts& counts) : m_watch(watch), m_counts(counts) {}

    // Pace one entry that thread `self` listed into `own`; `sinceShare` counts the entries of its listing since
    // it last shared.
    void entryListed(std::size_t self, threadTally& own, unsigned& sinceShare) {
        if (!m_watch) {
            return;
        }
        if (++sinceShare == k_entriesPerShare) {
            sinceShare = 0;
            shareCounts(own, m_counts);
        }
        if (self == 0 && ++m_sinceProgressCheck == k_entriesPerProgressCheck) {
            m_sinceProgressCheck = 0;
            reportProgress(m_watch, m_counts);
        }
    }

    // Pace the end of an item that counted into `own`.
    void itemDone(threadTally& own) {
        if (m_watch) {
            shareCounts(own, m_counts);
        }
    }

private:
    const scanWatcher& m_watch;
    scanCounts& m_counts;
    unsigned m_sinceProgressCheck = 0;  // only thread 0 touches it
};

// The outcome of a scan whose threads have all ended: out of memory when `outOfMemory`, else the failure a
// serial walk would meet first, or else the tallies of all threads as one, which replace `into`; on any
// failure `into` stays as it was. Sums and the largest files under the report's order do not depend on
// which thread counted what.
result<void> finishScan(bool outOfMemory, const firstFailure& failures, const std::vector<threadTally>& tallies,
                        sharedLargest& largest, scanTally& into);

// The threads a scan starts on a machine where the process may run on `processors` CPUs.
std::size_t scanThreadsForCPUs(std::size_t processors);

// The threads a scan of `threads` threads goes on with once it waits for the disk.
std::size_t scanThreadsWaitingOnDisk(std::size_t threads);

}  // namespace kelvora
