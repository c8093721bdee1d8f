#include "commands/sync.h"

#include <array>
#include <cstdio>
#include <string>

#include "api/probes.h"
#include "base/build_values.h"
#include "base/console.h"
#include "base/text.h"
#include "commands/human_size.h"
#include "commands/json_report.h"
#include "commands/service_waiting.h"
#include "commands/sync_progress.h"
#include "scan/folder_path.h"
#include "scan/scan_tally.h"
#include "store/config.h"

namespace kelvora {
namespace {

// Pads the position to two columns and the size to ten, so that paths line up: position 3 with a
// six-character size gives 18 characters. snprintf returns the length the whole text needs, so the
// size must be short enough for the line to fit the buffer.
std::string listedFilePrefix(int position, const std::string& size) {
    std::array<char, 64> line{};
    const int length = std::snprintf(line.data(), line.size(), "  %2d. %10s  ", position, size.c_str());
    return std::string(line.data(), static_cast<std::size_t>(length));
}

void printReport(const std::string& folder, const scanTally& tally) {
    std::string report = "Scanning folder: " + outsideText(stdout, folder) + "\n";
    report += "Files: " + std::to_string(tally.Files) + "\n";
    report += "Total size: " + humanSize(tally.TotalBytes) + "\n\nLargest files:\n";
    if (tally.Largest.empty()) {
        report += "  none\n";
    }
    int position = 0;
    for (const fileEntry& entry : tally.Largest) {
        report += listedFilePrefix(++position, humanSize(entry.Size));
        report += outsideText(stdout, entry.Path);
        report += '\n';
    }
    report += "\nDry run: no changes uploaded.\n";
    writeText(stdout, report);
}

// Any status other than 200 and 401 counts as unexpected, even another success code such as 204.
std::string sessionOutcome(const result<int>& status) {
    if (!status) {
        return "API endpoint unreachable, will retry on next run";
    }
    if (*status == 200) {
        return "Upload session granted.";
    }
    if (*status == 401) {
        return "Upload session refused: subscription required (" + std::string(k_siteURL) + "/pricing.html)";
    }
    return "Unexpected API response (" + std::to_string(*status) + "), will retry on next run";
}

}  // namespace

result<void> scanFolder(std::string_view folder, reportForm form) {
    const std::string absolute = absoluteFolder(folder);
    const result<folderKind> kind = examineFolder(absolute);
    if (!kind) {
        return std::unexpected(wrapError("open folder", kind.error()));
    }
    if (*kind != folderKind::directory) {
        return std::unexpected(makeError(std::string(folder) + " is not a folder"));
    }
    scanTally tally;
    const result<void> walked = walkShowingProgress(absolute, tally, k_interruptedNote);
    if (!walked) {
        return std::unexpected(wrapError("scan folder", walked.error()));
    }
    if (form == reportForm::text) {
        printReport(absolute, tally);
    }

    const result<config> record = loadConfig();
    if (!record || trimSpace(record->APIKey).empty()) {
        if (form == reportForm::json) {
            writeText(stdout, syncJSON(absolute, tally, std::nullopt));
            return {};
        }
        printLine(stdout, "Pair the tool first: kelvora-sync pair");
        return {};
    }
    std::fflush(stdout);
    const result<int> status = requestShowingWait(
        k_interruptedNote, false, [&](const waitWatcher& watch) { return sessionProbe(record->APIKey, watch); });
    if (form == reportForm::json) {
        writeText(stdout, syncJSON(absolute, tally, status));
        return {};
    }
    printLine(stdout, sessionOutcome(status));
    return {};
}

}  // namespace kelvora
