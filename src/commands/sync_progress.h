#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/transient_line.h"
#include "scan/folder_walk.h"
#include "scan/scan_tally.h"

namespace kelvora {

// The transient progress line of a folder scan on a terminal: the counts so far, then the folder scanned.
class scanProgress {
public:
    // Start timing a scan of `folder`; the line is only ever shown when standard error is a terminal.
    explicit scanProgress(std::string_view folder);

    // The line itself, for what it says on Ctrl-C.
    transientLine& line() { return m_line; }

    // Show the counts so far once the scan has run for a while, at most a few times a second.
    void update(const scanTally& tally);

    // A watcher of the scan that shows its counts on this line; empty when the line is never shown.
    scanWatcher watcher();

    // Erase the progress line, if one is shown, so that other output starts on a clean line.
    void clear() { m_line.erase(); }

private:
    transientLine m_line;
    std::string m_folder;  // as a terminal may show it
};

// What the progress line says: the count of files so far, their size and `folder`, made safe for a terminal; a
// narrow terminal shortens the folder, then leaves it out, then the size.
std::array<linePart, 3> progressParts(const scanTally& tally, std::string_view folder);

}  // namespace kelvora
