#include "commands/sync_progress.h"

#include <string>

#include "base/console.h"
#include "commands/human_size.h"

namespace kelvora {

scanProgress::scanProgress(std::string_view folder, std::string_view interruptNote) : m_line(interruptNote) {
    if (m_line.enabled()) {
        m_folder = outsideText(stderr, folder);
    }
}

void scanProgress::update(const scanTally& tally) {
    if (m_line.due()) {
        m_line.draw(progressParts(tally, m_folder));
    }
}

scanWatcher scanProgress::watcher() {
    if (!m_line.enabled()) {
        return {};
    }
    // The watcher keeps a plain pointer to this object, which must outlive the walk and not be
    // moved meanwhile.
    return [this](const scanTally& sofar) { update(sofar); };
}

result<void> walkShowingProgress(const std::string& folder, scanTally& tally, std::string_view interruptNote) {
    scanProgress progress(folder, interruptNote);
    return walkFolder(folder, tally, progress.watcher());
}

std::array<linePart, 3> progressParts(const scanTally& tally, std::string_view folder) {
    return {linePart{"", std::to_string(tally.Files) + (tally.Files == 1 ? " file" : " files")},
            linePart{", ", humanSize(tally.TotalBytes)}, linePart{" in ", std::string(folder), partCut::keepEnd}};
}

}  // namespace kelvora
