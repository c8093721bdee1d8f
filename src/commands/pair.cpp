#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "api/attempt.h"
#include "api/probes.h"
#include "base/console.h"
#include "base/text.h"
#include "commands/commands.h"
#include "commands/key_prompt.h"
#include "commands/pair_time.h"
#include "commands/scan_progress.h"
#include "store/config.h"

namespace kelvora {
namespace {

constexpr std::string_view k_prompt = "Paste your depot API key: ";
constexpr std::string_view k_reachableLine =
    "API reachable. Run 'kelvora-sync sync --dry-run <folder>' to preview a sync.";
constexpr std::string_view k_pairedLine = "Paired. Run 'kelvora-sync sync --dry-run <folder>' to preview a sync.";
constexpr std::string_view k_interruptedNote =
    "Interrupted. The API key is saved; check the service with: kelvora-sync status";

std::string twoDigits(unsigned value) {
    return {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

}  // namespace

std::string formatPairedAt(std::chrono::sys_time<std::chrono::microseconds> when) {
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(when);
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss clock{seconds - day};
    std::array<char, 8> year{};
    std::snprintf(year.data(), year.size(), "%04d", static_cast<int>(date.year()));
    return std::string(year.data()) + "-" + twoDigits(static_cast<unsigned>(date.month())) + "-" +
           twoDigits(static_cast<unsigned>(date.day())) + "T" +
           twoDigits(static_cast<unsigned>(clock.hours().count())) + ":" +
           twoDigits(static_cast<unsigned>(clock.minutes().count())) + ":" +
           twoDigits(static_cast<unsigned>(clock.seconds().count())) + "Z";
}

result<void> pair() {
    const auto path = configPath(createDirectory::yes);
    if (!path) {
        return std::unexpected(path.error());
    }
    const auto line = readKeyLine(k_prompt);
    if (!line) {
        return std::unexpected(wrapError("read API key", line.error()));
    }
    const std::string_view key = trimSpace(*line);
    if (key.empty()) {
        return std::unexpected(makeError("API key cannot be empty"));
    }
    // Such a key would never be sent, so every later request would fail as if the service were down.
    if (!isSendableKey(key)) {
        return std::unexpected(makeError("API key contains a control character, which cannot be sent"));
    }
    config record;
    record.APIKey = key;
    record.PairedAt = formatPairedAt(std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()));
    record.Depot = "default";
    if (auto saved = saveConfig(*path, record); !saved) {
        return std::unexpected(saved.error());
    }
    // The key is stored by now: Ctrl-C during the wait for the service must not look like a failed pairing.
    transientLine waiting = startTransient();
    sayOnInterrupt(waiting, k_interruptedNote);
    const bool reachable = apiPing(showWaiting(waiting, true)).has_value();
    eraseTransient(waiting);
    sayOnInterrupt(waiting, {});
    printLine(stdout, reachable ? k_reachableLine : k_pairedLine);
    return {};
}

}  // namespace kelvora
