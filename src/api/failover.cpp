/*
 * Turns a path into a full request URL for each base URL in turn and hands it to attemptGet until
 * one attempt yields a reply. The two public entry points differ only in the key they pass, and
 * both use the default settings with the caller's watcher.
 */
#include "api/failover.h"

#include <optional>

#include "api/url.h"
#include "base/build_values.h"

namespace kelvora {
namespace {

// The service's base URLs in the order they are tried: the primary host, then the secondary.
std::span<const std::string_view> apiBaseURLs() { return k_apiBaseURLs; }

}  // namespace

result<httpReply> getWithFailover(std::span<const std::string_view> baseURLs, std::string_view path,
                                  std::string_view key, const attemptSettings& settings) {
    std::optional<error> lastFailure;
    std::size_t attempt = 0;
    for (const std::string_view baseURL : baseURLs) {
        std::string url(baseURL);
        url += path;
        // The parsed parts are discarded; this only separates a malformed URL, which ends the
        // whole request, from a failed attempt, which moves on to the next base URL.
        if (const auto built = parseURL(url); !built) {
            return std::unexpected(built.error());
        }
        auto reply = attemptGet(url, key, settings, attempt++);
        if (reply) {
            return reply;
        }
        lastFailure = std::move(reply.error());
    }
    // Reached without a failure only when baseURLs is empty.
    if (!lastFailure) {
        return std::unexpected(makeError("no base URL to try"));
    }
    return std::unexpected(std::move(*lastFailure));
}

result<httpReply> apiGet(std::string_view path, const waitWatcher& watch) {
    return getWithFailover(apiBaseURLs(), path, {}, defaultAttemptSettings(watch));
}

result<httpReply> apiGetAuth(std::string_view path, std::string_view key, const waitWatcher& watch) {
    return getWithFailover(apiBaseURLs(), path, key, defaultAttemptSettings(watch));
}

}  // namespace kelvora
