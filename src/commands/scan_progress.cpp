#include "commands/scan_progress.h"

#include <cstdio>
#include <string>

#include "base/console.h"
#include "commands/human_size.h"

namespace kelvora {
namespace {

constexpr std::int64_t k_quietMilliseconds = 500;
constexpr std::int64_t k_updateMilliseconds = 100;
constexpr std::string_view k_eraseLine = "\r\033[K";

}  // namespace

scanProgress startProgress() {
    scanProgress progress;
    progress.enabled = standardErrorIsTerminal();
    if (progress.enabled) {
        progress.startedAt = coarseMilliseconds();
    }
    return progress;
}

void updateProgress(scanProgress& progress, const scanTally& tally) {
    if (!progress.enabled) {
        return;
    }
    const std::int64_t now = coarseMilliseconds();
    if (now - progress.startedAt <= k_quietMilliseconds ||
        (progress.shown && now - progress.shownAt < k_updateMilliseconds)) {
        return;
    }
    std::string line(k_eraseLine);
    line += "Scanned ";
    line += std::to_string(tally.files);
    line += tally.files == 1 ? " file, " : " files, ";
    line += humanSize(tally.totalBytes);
    writeText(stderr, line);
    std::fflush(stderr);
    progress.shown = true;
    progress.shownAt = now;
}

void clearProgress(scanProgress& progress) {
    if (progress.shown) {
        writeText(stderr, k_eraseLine);
        std::fflush(stderr);
        progress.shown = false;
    }
}

}  // namespace kelvora
