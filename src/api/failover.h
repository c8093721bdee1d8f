#pragma once

#include <span>
#include <string_view>

#include "api/attempt.h"
#include "api/service_wait.h"

namespace kelvora {

// Try each base URL once, in order, until one gives a response (any status); the last attempt's error when all fail.
// A request URL that cannot be built stops at once. The watcher of `settings` hears which attempt is waiting.
result<httpReply> getWithFailover(std::span<const std::string_view> baseURLs, std::string_view path,
                                  std::string_view key, const attemptSettings& settings);

// GET `path` from the service, no credentials.
result<httpReply> apiGet(std::string_view path, const waitWatcher& watch = {});

// GET `path` from the service with `key` as a bearer token when it is not empty.
result<httpReply> apiGetAuth(std::string_view path, std::string_view key, const waitWatcher& watch = {});

}  // namespace kelvora
