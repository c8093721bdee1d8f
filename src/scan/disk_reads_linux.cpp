#include "scan/disk_reads_linux.h"

#include <sys/resource.h>

namespace kelvora {
namespace {

// The reads (in 512-byte units, eight blocks) that tell a tree read from the disk from one with a few blocks out of
// the cache.
constexpr long k_unitsReadFromADisk = 64;

// What the calling thread has read from the disk so far, in 512-byte units; 0 where that is not known.
long unitsReadFromDisk() {
    rusage usage{};
    return getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_inblock : 0;
}

}  // namespace

void diskReadDetector::start() { m_unitsReadBefore = unitsReadFromDisk(); }

bool diskReadDetector::readsFromDisk() const { return unitsReadFromDisk() - m_unitsReadBefore >= k_unitsReadFromADisk; }

}  // namespace kelvora
