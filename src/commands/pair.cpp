#include "commands/pair.h"

#include <chrono>
#include <string>
#include <string_view>

#include "api/attempt.h"
#include "api/probes.h"
#include "base/console.h"
#include "base/text.h"
#include "commands/key_prompt.h"
#include "commands/pair_time.h"
#include "commands/service_waiting.h"
#include "store/config.h"

namespace kelvora {
namespace {

constexpr std::string_view k_prompt = "Paste your depot API key: ";
constexpr std::string_view k_reachableLine =
    "API reachable. Run 'kelvora-sync sync --dry-run <folder>' to preview a sync.";
constexpr std::string_view k_pairedLine = "Paired. Run 'kelvora-sync sync --dry-run <folder>' to preview a sync.";
constexpr std::string_view k_keySavedNote =
    "Interrupted. The API key is saved; check the service with: kelvora-sync status";

}  // namespace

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
    const bool reachable = requestShowingWait(k_keySavedNote, true, apiPing).has_value();
    printLine(stdout, reachable ? k_reachableLine : k_pairedLine);
    return {};
}

}  // namespace kelvora
