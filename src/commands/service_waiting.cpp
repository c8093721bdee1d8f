#include "commands/service_waiting.h"

#include "base/coarse_clock.h"

namespace kelvora {

std::string waitingText(const serviceWait& wait, bool keySaved, std::int64_t seconds) {
    std::string text = keySaved ? "API key saved. " : "";
    text += wait.Attempt == 0 ? "Contacting the service" : "No answer; trying the secondary address";
    text += " (";
    text += std::to_string(seconds);
    text += " s, time limit ";
    text += std::to_string((wait.Limit.count() + 999) / 1000);
    text += " s)...";
    return text;
}

waitWatcher showWaiting(transientLine& line, bool keySaved) {
    if (!line.enabled()) {
        return {};
    }
    // Each attempt has a time limit of its own, so its seconds are counted from when it is first heard of.
    return [&line, keySaved, attempt = std::size_t{0}, since = line.startedAt()](const serviceWait& wait) mutable {
        const std::int64_t now = coarseMilliseconds();
        if (wait.Attempt != attempt) {
            attempt = wait.Attempt;
            since = now;
        }
        if (line.due()) {
            line.draw(waitingText(wait, keySaved, (now - since) / 1000));
        }
    };
}

}  // namespace kelvora
