/*
 * Performs one GET attempt, following redirects itself so that the proxy, the key and the
 * remaining time are decided anew for each hop. The network, the environment and the watcher all
 * come in through attemptSettings, which lets a caller replace them. A reply that is not a
 * followed redirect is returned whatever its status.
 */
#include "api/attempt.h"

#include <algorithm>

#include "api/proxy_choice.h"
#include "api/url.h"

namespace kelvora {
namespace {

bool isFollowedRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

error attemptError(const std::string& url, std::string_view why) {
    return makeError("GET " + url + ": " + std::string(why));
}

}  // namespace

attemptSettings defaultAttemptSettings(const waitWatcher& watch) {
    return attemptSettings{processEnvironment(), sendHop, k_attemptLimit, watch};
}

// A line break in the key would end the Authorization header early; tab is the one control
// character let through.
bool isSendableKey(std::string_view key) {
    return std::ranges::none_of(key, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7f;
    });
}

result<httpReply> attemptGet(const std::string& url, std::string_view key, const attemptSettings& settings,
                             std::size_t attempt) {
    if (!isSendableKey(key)) {
        return std::unexpected(attemptError(url, "the API key holds a control character; nothing was sent"));
    }
    const auto origin = parseURL(url);
    if (!origin) {
        return std::unexpected(origin.error());
    }
    // One deadline covers all hops, so each redirect gets only the time that the earlier ones
    // left.
    const auto deadline = std::chrono::steady_clock::now() + settings.Limit;
    const serviceWait wait{attempt, settings.Limit};
    // Left empty without a watcher, so that a hop then waits on the network in one piece.
    std::function<void()> whileWaiting;
    if (settings.Watch) {
        // Captures locals by reference, so it must not be called after attemptGet returns.
        whileWaiting = [&settings, &wait] { settings.Watch(wait); };
    }
    std::string current = url;
    urlParts target = *origin;
    for (int redirects = 0;; ++redirects) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::unexpected(attemptError(current, "time limit reached while following redirects"));
        }
        hopRequest request{current, proxyFor(target, settings.Environment), {}, left, whileWaiting};
        // Compared with the first URL, not the previous hop: a redirect to another origin goes
        // without the key, and one back to the first origin carries it again.
        if (!key.empty() && sameOrigin(target, *origin)) {
            request.Authorization = "Bearer " + std::string(key);
        }
        auto reply = settings.Send(request);
        if (!reply) {
            return std::unexpected(std::move(reply.error()));
        }
        if (!isFollowedRedirect(reply->Status) || reply->RedirectURL.empty()) {
            return reply;
        }
        // Tested after the reply, so a limit of 3 allows four requests and refuses the fourth
        // redirect.
        if (redirects == k_redirectLimit) {
            return std::unexpected(
                attemptError(url, "stopped after " + std::to_string(k_redirectLimit) + " redirects"));
        }
        auto next = parseURL(reply->RedirectURL);
        if (!next) {
            return std::unexpected(attemptError(current, "redirect to an unusable URL: " + next.error().Message));
        }
        // The URL is moved only after parsing; current and target must change together.
        current = std::move(reply->RedirectURL);
        target = std::move(*next);
    }
}

}  // namespace kelvora
