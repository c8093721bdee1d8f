#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/transient_line.h"
#include "scan/folder_walk.h"
#include "scan/scan_tally.h"

namespace kelvora {

// The transient progress line of a folder scan on a terminal: the counts so far, then the folder scanned. It is
// erased when it goes.
class scanProgress {
public:
    // Start timing a scan of `folder`, with Ctrl-C saying `interruptNote` meanwhile; the line is only ever shown when
    // standard error is a terminal.
    scanProgress(std::string_view folder, std::string_view interruptNote);

    // Show the counts so far once the scan has run for a while, at most a few times a second.
    void update(const scanTally& tally);

    // A watcher of the scan that shows its counts on this line; empty when the line is never shown.
    scanWatcher watcher();

private:
    transientLine m_line;
    std::string m_folder;  // as a terminal may show it
};

// Count the regular files of `folder` into `tally` as walkFolder does, with the progress line shown and Ctrl-C
// saying `interruptNote` meanwhile; the line is gone when this returns.
result<void> walkShowingProgress(const std::string& folder, scanTally& tally, std::string_view interruptNote);

// What the progress line says: the count of files so far, their size and `folder`, made safe for a terminal; a
// narrow terminal shortens the folder, then leaves it out, then the size.
std::array<linePart, 3> progressParts(const scanTally& tally, std::string_view folder);

}  // namespace kelvora
