#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "base/error.h"

namespace kelvora {

// The most bytes of any reply body that are read; the rest is left unread when the connection closes.
inline constexpr std::size_t k_bodyLimit = 4096;

// One GET to one URL, redirects not followed.
struct hopRequest {
    std::string URL;
    std::string Proxy;          // empty: connect directly
    std::string Authorization;  // the whole header value; empty: no header
    std::chrono::milliseconds Timeout{0};
    std::function<void()> WhileWaiting = {};  // called about ten times a second until the hop is over
};

// An HTTP reply whose status line and headers arrived, to one hop or as the end of an attempt; the body holds at
// most k_bodyLimit bytes.
struct httpReply {
    int Status = 0;
    std::string RedirectURL;  // the Location header made absolute, empty when there is none
    std::string Body;
};

// Send one GET through the process-wide HTTPS client, made on first use. A failure after the headers arrived
// (time limit, reset, the body limit) still gives the reply.
result<httpReply> sendHop(const hopRequest& request);

}  // namespace kelvora
