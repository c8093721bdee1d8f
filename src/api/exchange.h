#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/proxy_choice.h"
#include "api/transport.h"

namespace kelvora {

// The time one attempt may take, redirects and body included.
inline constexpr std::chrono::milliseconds k_attemptLimit{8000};

// The most redirects followed in a row.
inline constexpr int k_redirectLimit = 10;

// The final reply of one attempt: status code, headers and at most k_bodyLimit bytes of the body.
struct apiResponse {
    int Status = 0;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
};

// Send one hop; sendHop in the program, a stand-in in tests.
using hopSender = std::function<result<hopReply>(const hopRequest&)>;

// What one attempt needs besides the URL and key.
struct exchangeSettings {
    environmentLookup Environment;
    hopSender Send;
    std::chrono::milliseconds Limit = k_attemptLimit;
    std::function<void()> WhileWaiting = {};  // handed to every hop
};

// The settings the program runs with: this process's environment and the process-wide client.
exchangeSettings defaultExchangeSettings();

// Tell whether `key` may travel in a header: no control character but tab, no DEL.
bool isSendableKey(std::string_view key);

// Make one attempt at GET `url`: the proxy chosen per hop, redirects followed up to the limit, all within the time
// limit. A key that is not empty travels as a bearer token, and only to the URL's own origin.
result<apiResponse> exchange(const std::string& url, std::string_view key, const exchangeSettings& settings);

}  // namespace kelvora
