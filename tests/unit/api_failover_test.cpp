/*
 * Drives GET failover across a list of base URLs without touching a network. A test fills a fake
 * with canned replies and environment values, passes the fake's settings to the call, then checks
 * both the result and the recorded hops. A URL with no canned reply acts as a refused connection,
 * so leaving a host out is how a test makes it fail. An HTTP reply such as 503 ends the search,
 * while a failed exchange, an overlong redirect chain or a redirect to an unsupported scheme moves
 * on to the next base.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <vector>

#include "api/failover.h"

namespace kelvora {
namespace {

// Stands in for the network: canned outcomes per URL, and every hop it was asked to send.
struct fakeNetwork {
    std::map<std::string, result<httpReply>> Outcomes;
    std::map<std::string, std::string> Environment;
    std::vector<hopRequest> Sent;

    // Both lambdas capture this object's address, so the fake must stay in place and outlive the
    // settings. They read the maps when called, so entries added after settings() still take
    // effect.
    attemptSettings settings() {
        return attemptSettings{[this](std::string_view name) -> std::optional<std::string> {
                                   const auto found = Environment.find(std::string(name));
                                   return found == Environment.end() ? std::nullopt
                                                                     : std::optional<std::string>(found->second);
                               },
                               [this](const hopRequest& request) -> result<httpReply> {
                                   // Recording comes before the lookup so that refused hops are
                                   // counted too; tests with failing hosts rely on that in their
                                   // totals.
                                   Sent.push_back(request);
                                   const auto found = Outcomes.find(request.URL);
                                   if (found == Outcomes.end()) {
                                       return std::unexpected(makeError("connection refused: " + request.URL));
                                   }
                                   return found->second;
                               },
                               k_attemptLimit};
    }

    std::vector<std::string> sentURLs() const {
        std::vector<std::string> urls;
        for (const auto& each : Sent) {
            urls.push_back(each.URL);
        }
        return urls;
    }
};

httpReply reply(int status, std::string body = {}) { return httpReply{status, {}, std::move(body)}; }

httpReply redirect(std::string to) { return httpReply{302, std::move(to), {}}; }

constexpr std::string_view k_primary = "https://api.kelvora.example";
constexpr std::string_view k_secondary = "https://api-backup.kelvora.example";
// The order is the order of attempts, and the expected URLs and send counts below depend on it.
constexpr std::array<std::string_view, 2> k_bases = {k_primary, k_secondary};

TEST(getWithFailover, movesOnOnlyWhenTheExchangeFails) {
    fakeNetwork network;
    // Only the backup has a reply, so the primary is refused and the same path is then asked of
    // the second base.
    network.Outcomes.emplace("https://api-backup.kelvora.example/v1/ping", reply(200, "{}"));
    const auto response = getWithFailover(k_bases, "/v1/ping", {}, network.settings());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->Status, 200);
    EXPECT_EQ(response->Body, "{}");
    EXPECT_EQ(network.sentURLs(), (std::vector<std::string>{"https://api.kelvora.example/v1/ping",
                                                            "https://api-backup.kelvora.example/v1/ping"}));
}

TEST(getWithFailover, returnsAnErrorStatusWithoutAskingTheSecondHost) {
    fakeNetwork network;
    network.Outcomes.emplace("https://api.kelvora.example/v1/session", reply(503));
    // The backup would answer 200, so getting 503 after a single send shows that an error status
    // does not trigger failover.
    network.Outcomes.emplace("https://api-backup.kelvora.example/v1/session", reply(200));
    const auto response = getWithFailover(k_bases, "/v1/session", "k", network.settings());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->Status, 503);
    EXPECT_EQ(network.Sent.size(), 1U);
}

TEST(getWithFailover, givesTheLastErrorWhenEveryHostFails) {
    fakeNetwork network;
    const auto response = getWithFailover(k_bases, "/v1/ping", {}, network.settings());
    ASSERT_FALSE(response);
    // The message names the backup's URL because the later error replaces the primary's.
    EXPECT_EQ(response.error().Message, "connection refused: https://api-backup.kelvora.example/v1/ping");
    EXPECT_EQ(network.Sent.size(), 2U);
}

TEST(getWithFailover, stopsAtOnceWhenTheRequestCannotBeBuilt) {
    fakeNetwork network;
    // The space makes the first base an invalid URL. The backup is well formed but is still not
    // asked: a request that cannot be built ends the whole call, not just one attempt.
    const std::array<std::string_view, 2> bases = {"https://bad host.example", k_secondary};
    EXPECT_FALSE(getWithFailover(bases, "/v1/ping", {}, network.settings()));
    EXPECT_TRUE(network.Sent.empty());
}

TEST(getWithFailover, sendsTheKeyExactlyAndOnlyWhenThereIsOne) {
    fakeNetwork network;
    network.Outcomes.emplace("https://api.kelvora.example/v1/session", reply(200));
    // The key holds a leading space, a tab, a two-byte UTF-8 character and a trailing space. None
    // of it may be trimmed or escaped, hence the two spaces after Bearer in the expected header.
    ASSERT_TRUE(getWithFailover(k_bases, "/v1/session", " k\t\xc3\xa9 ", network.settings()));
    ASSERT_TRUE(getWithFailover(k_bases, "/v1/session", "", network.settings()));
    ASSERT_EQ(network.Sent.size(), 2U);
    EXPECT_EQ(network.Sent[0].Authorization, "Bearer  k\t\xc3\xa9 ");
    EXPECT_EQ(network.Sent[1].Authorization, "");
}

TEST(getWithFailover, refusesKeysWithControlCharactersBeforeSending) {
    // A line break inside a key would let it start a header line of its own. The explicit length
    // of 3 keeps the embedded NUL, since a view built from the bare literal would end after the
    // first letter.
    const std::string_view keys[] = {"ab\r\nX-Injected: 1", "a\nb", "a\x7f", std::string_view("a\0b", 3), "\x1b"};
    for (const std::string_view key : keys) {
        fakeNetwork network;
        network.Outcomes.emplace("https://api.kelvora.example/v1/session", reply(200));
        EXPECT_FALSE(getWithFailover(k_bases, "/v1/session", key, network.settings()));
        EXPECT_TRUE(network.Sent.empty());
    }
}

TEST(getWithFailover, followsTenRedirectsAndFailsOnTheEleventh) {
    // With 10 hops, r0 to r9 redirect and r10 answers, which takes 11 sends. With 11, r10
    // redirects as well and that redirect is not followed, so the primary fails after the same 11
    // sends and the backup's r0 makes 12.
    for (const int hops : {10, 11}) {
        fakeNetwork network;
        for (int hop = 0; hop < hops; ++hop) {
            const std::string from = "https://api.kelvora.example/r" + std::to_string(hop);
            network.Outcomes.emplace(from, redirect("https://api.kelvora.example/r" + std::to_string(hop + 1)));
        }
        network.Outcomes.emplace("https://api.kelvora.example/r" + std::to_string(hops), reply(200, "end"));
        network.Outcomes.emplace("https://api-backup.kelvora.example/r0", reply(200, "backup"));
        const auto response = getWithFailover(k_bases, "/r0", {}, network.settings());
        ASSERT_TRUE(response);
        EXPECT_EQ(response->Body, hops == 10 ? "end" : "backup");
        EXPECT_EQ(network.Sent.size(), hops == 10 ? 11U : 12U);
    }
}

TEST(attemptGet, namesTheRedirectLimitItStoppedAt) {
    fakeNetwork network;
    // The inclusive bound sets up one redirect more than the limit: for 10, r0 to r10 all
    // redirect, so the chain cannot end in a reply first.
    for (int hop = 0; hop <= k_redirectLimit; ++hop) {
        network.Outcomes.emplace("https://api.kelvora.example/r" + std::to_string(hop),
                                 redirect("https://api.kelvora.example/r" + std::to_string(hop + 1)));
    }
    const auto response = attemptGet("https://api.kelvora.example/r0", {}, network.settings(), 0);
    ASSERT_FALSE(response);
    // The error names the URL the attempt started from, not r10, where it stopped.
    EXPECT_EQ(response.error().Message, "GET https://api.kelvora.example/r0: stopped after 10 redirects");
}

TEST(getWithFailover, appliesTheProxyRulesAndTheKeyPerHop) {
    fakeNetwork network;
    network.Environment = {{"HTTPS_PROXY", "tls-proxy:1"}, {"HTTP_PROXY", "plain-proxy:2"}};
    // The chain runs https, https, then plain http on one host, and last https on another host.
    // The proxy follows the scheme of each hop, and the key is gone from the plain http hop
    // onwards.
    network.Outcomes.emplace("https://api.kelvora.example/v1/session", redirect("https://api.kelvora.example/a"));
    network.Outcomes.emplace("https://api.kelvora.example/a", redirect("http://api.kelvora.example/b"));
    network.Outcomes.emplace("http://api.kelvora.example/b", redirect("https://cdn.example/c"));
    network.Outcomes.emplace("https://cdn.example/c", reply(200));
    ASSERT_TRUE(getWithFailover(k_bases, "/v1/session", "secret", network.settings()));
    ASSERT_EQ(network.Sent.size(), 4U);
    EXPECT_EQ(network.Sent[0].Proxy, "http://tls-proxy:1");
    EXPECT_EQ(network.Sent[1].Authorization, "Bearer secret");
    EXPECT_EQ(network.Sent[2].Proxy, "http://plain-proxy:2");
    EXPECT_EQ(network.Sent[2].Authorization, "");
    EXPECT_EQ(network.Sent[3].Authorization, "");
    for (const auto& each : network.Sent) {
        EXPECT_LE(each.Timeout, k_attemptLimit);
        // Zero is ruled out as well as negative values, because libcurl takes a timeout of zero to
        // mean no limit.
        EXPECT_GT(each.Timeout.count(), 0);
    }
}

TEST(getWithFailover, tellsTheWatcherWhichAttemptWaitsOnEveryHop) {
    fakeNetwork network;
    network.Outcomes.emplace("https://api.kelvora.example/v1/ping", redirect("https://api.kelvora.example/moved"));
    network.Outcomes.emplace("https://api-backup.kelvora.example/v1/ping", reply(200));
    attemptSettings settings = network.settings();
    settings.Limit = std::chrono::milliseconds(5000);
    std::vector<serviceWait> heard;
    settings.Watch = [&heard](const serviceWait& wait) { heard.push_back(wait); };
    // The sender is copied before Send is replaced. The wrapper refers to this copy; if it called
    // settings.Send instead, it would call itself without end.
    const hopSender send = settings.Send;
    settings.Send = [&send](const hopRequest& request) {
        // The fake's own sender does not call WhileWaiting, so the wrapper plays a slow transfer
        // by calling it once per hop.
        if (request.WhileWaiting) {
            request.WhileWaiting();
        }
        return send(request);
    };
    ASSERT_TRUE(getWithFailover(k_bases, "/v1/ping", {}, settings));
    std::vector<std::size_t> attempts;
    for (const serviceWait& wait : heard) {
        attempts.push_back(wait.Attempt);
        // Every hop reports the full limit of its attempt, not the time that is left.
        EXPECT_EQ(wait.Limit, std::chrono::milliseconds(5000));
    }
    // The primary's first hop and its redirect to /moved both report attempt 0, since a redirect
    // stays within its attempt. /moved has no reply, so the backup follows as attempt 1.
    EXPECT_EQ(attempts, (std::vector<std::size_t>{0, 0, 1}));
}

TEST(getWithFailover, givesHopsNoWaitingCallWithoutAWatcher) {
    fakeNetwork network;
    network.Outcomes.emplace("https://api-backup.kelvora.example/v1/ping", reply(200));
    ASSERT_TRUE(getWithFailover(k_bases, "/v1/ping", {}, network.settings()));
    ASSERT_EQ(network.Sent.size(), 2U);
    for (const auto& each : network.Sent) {
        EXPECT_FALSE(each.WhileWaiting);
    }
}

TEST(getWithFailover, returnsRedirectStatusesItDoesNotFollow) {
    fakeNetwork network;
    // A 302 without a location gives nothing to follow, and a 304 is not followed even with one.
    // Both come back as ordinary replies, so two calls make just two sends.
    network.Outcomes.emplace("https://api.kelvora.example/v1/ping", httpReply{302, {}, "no location"});
    network.Outcomes.emplace("https://api.kelvora.example/v1/session",
                             httpReply{304, "https://api.kelvora.example/x", {}});
    const auto unlocated = getWithFailover(k_bases, "/v1/ping", {}, network.settings());
    const auto notModified = getWithFailover(k_bases, "/v1/session", {}, network.settings());
    ASSERT_TRUE(unlocated);
    ASSERT_TRUE(notModified);
    EXPECT_EQ(unlocated->Status, 302);
    EXPECT_EQ(notModified->Status, 304);
    EXPECT_EQ(network.Sent.size(), 2U);
}

TEST(getWithFailover, treatsARedirectToAnotherSchemeAsAFailedAttempt) {
    fakeNetwork network;
    // The 302 is not handed back as a reply here: its ftp target fails the primary's attempt, and
    // the backup supplies the body.
    network.Outcomes.emplace("https://api.kelvora.example/v1/ping", redirect("ftp://api.kelvora.example/x"));
    network.Outcomes.emplace("https://api-backup.kelvora.example/v1/ping", reply(200, "backup"));
    const auto response = getWithFailover(k_bases, "/v1/ping", {}, network.settings());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->Body, "backup");
}

}  // namespace
}  // namespace kelvora
