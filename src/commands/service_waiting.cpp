#include "commands/service_waiting.h"

#include <string>
#include <utility>

#include "base/coarse_clock.h"

namespace kelvora {

std::array<linePart, 2> waitingParts(const serviceWait& wait, bool keySaved, std::int64_t seconds) {
    std::string waited = std::to_string(seconds);
    waited += " s of ";
    waited += std::to_string((wait.Limit.count() + 999) / 1000);
    waited += " s";
    std::string what = keySaved ? "API key saved. " : "";
    what += wait.Attempt == 0 ? "Contacting the service..." : "No answer; trying the secondary address...";
    return {linePart{"", std::move(waited)}, linePart{": ", std::move(what), partCut::keepStart}};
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
            line.draw(waitingParts(wait, keySaved, (now - since) / 1000));
        }
    };
}

}  // namespace kelvora
