#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/error.h"
#include "scan/scan_tally.h"

namespace kelvora {

// What a scan calls now and then with its counts so far (the largest files left out), always on the thread that
// called walkFolder; empty when nobody watches.
using scanWatcher = std::function<void(const scanTally& sofar)>;

// The threads a folder scan uses: one per CPU the process may run on, up to a cap.
std::size_t defaultScanThreads();

// Count the regular files of the tree at `root` into `tally` on `threads` threads (on Linux, more once it reads
// from the disk: scanThreadsWaitingOnDisk), following no symbolic link (the root's own included) and opening no
// file. When entries cannot be examined or listed, the walk fails with the error of the one a depth-first walk
// in byte order of the names meets first, naming its absolute path; the tally is then left as it was.
result<void> walkFolder(const std::string& root, scanTally& tally, const scanWatcher& watch,
                        std::size_t threads = defaultScanThreads());

}  // namespace kelvora
