#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "api/process_environment.h"
#include "api/service_wait.h"
#include "api/transport.h"

namespace kelvora {

// A request to the service is a failover over the base URLs; each base URL gets one attempt, and an attempt is a
// chain of hops, one per redirect followed.

// The time one attempt may take, redirects and body included.
inline constexpr std::chrono::milliseconds k_attemptLimit{8000};

// The most redirects followed in a row.
inline constexpr int k_redirectLimit = 10;

// Send one hop; sendHop in the program, a stand-in in tests.
using hopSender = std::function<result<httpReply>(const hopRequest&)>;

// What one attempt needs besides the URL and key.
struct attemptSettings {
    environmentLookup Environment;
    hopSender Send;
    std::chrono::milliseconds Limit = k_attemptLimit;
    waitWatcher Watch = {};  // hears, while a hop waits, which attempt waits; empty: nobody listens
};

// The settings the program runs with: this process's environment and the process-wide client, with `watch`.
attemptSettings defaultAttemptSettings(const waitWatcher& watch = {});

// Tell whether `key` may travel in a header: no control character but tab, no DEL.
bool isSendableKey(std::string_view key);

// Make one attempt at GET `url`: the proxy chosen per hop, redirects followed up to the limit, all within the time
// limit; the reply of the last hop. A key that is not empty travels as a bearer token, and only to the URL's own
// origin. `attempt` is the place of the URL's base URL in the failover order, as the watcher hears it.
result<httpReply> attemptGet(const std::string& url, std::string_view key, const attemptSettings& settings,
                             std::size_t attempt);

}  // namespace kelvora
