/*
 * Feeds the counts of a running scan to a transient line, building the text only when the line is
 * due.
 */
#include "commands/sync_progress.h"

#include "base/console.h"
#include "commands/human_size.h"

namespace kelvora {

scanProgress::scanProgress(std::string_view folder) {
    if (m_line.enabled()) {
        m_folder = outsideText(stderr, folder);
    }
}

void scanProgress::update(const scanTally& tally) {
    if (m_line.due()) {
        m_line.draw(progressCounts(tally), m_folder);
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

std::string progressCounts(const scanTally& tally) {
    std::string text = std::to_string(tally.Files);
    text += tally.Files == 1 ? " file, " : " files, ";
    text += humanSize(tally.TotalBytes);
    return text;
}

}  // namespace kelvora
