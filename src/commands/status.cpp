#include "commands/status.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "api/probes.h"
#include "base/build_values.h"
#include "base/console.h"
#include "base/text.h"
#include "commands/human_size.h"
#include "commands/json_report.h"
#include "commands/service_waiting.h"
#include "store/config.h"

namespace kelvora {
namespace {

// 2 TiB, or 2,199,023,255,552 bytes. The shift is done on a 64-bit value because it would overflow
// a 32-bit int.
constexpr std::int64_t k_defaultQuotaBytes = std::int64_t{1} << 41;

std::string_view orDefault(std::string_view value, std::string_view fallback) {
    return value.empty() ? fallback : value;
}

// Shown before the service is asked, so that the record stays in view while the program waits.
void printRecord(const config& record, std::int64_t quota) {
    std::string report = "Depot: ";
    report.append(outsideText(stdout, orDefault(record.Depot, "default")));
    report.append("\nPaired at: ").append(outsideText(stdout, orDefault(record.PairedAt, "unknown")));
    report.append("\nLast sync: ").append(outsideText(stdout, orDefault(record.LastSync, "never")));
    report.append("\nStorage used: ").append(humanSize(record.StorageUsedBytes));
    report.append(" of ").append(humanSize(quota)).append("\n");
    writeFlushed(stdout, report);
}

}  // namespace

result<void> showStatus(reportForm form) {
    if (const auto path = configPath(createDirectory::yes); !path) {
        return std::unexpected(path.error());
    }
    const auto loaded = loadConfig();
    if (!loaded) {
        return std::unexpected(loaded.error());
    }
    const config& record = *loaded;
    if (trimSpace(record.APIKey).empty()) {
        if (form == reportForm::json) {
            writeText(stdout, notPairedStatusJSON());
            return {};
        }
        printLine(stdout, "Not paired with a depot. Run: kelvora-sync pair");
        printLine(stdout, std::string("Create a depot or API key at ").append(k_siteURL));
        return {};
    }
    const std::int64_t quota = record.StorageLimitBytes != 0 ? record.StorageLimitBytes : k_defaultQuotaBytes;
    if (form == reportForm::text) {
        printRecord(record, quota);
    }
    const auto version = requestShowingWait(k_interruptedNote, false, apiPing);
    if (form == reportForm::json) {
        writeText(stdout, statusJSON(record, quota, version));
        return {};
    }
    if (!version) {
        printLine(stdout, "API: unreachable, will retry in background");
        return {};
    }
    writeText(stdout, "API: reachable (service " + outsideText(stdout, orDefault(*version, "unknown")) + ")\n");
    return {};
}

}  // namespace kelvora
