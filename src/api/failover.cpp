#include "api/failover.h"

#include <array>
#include <optional>

namespace kelvora {
namespace {

constexpr std::array<std::string_view, 2> k_apiBaseURLs = {KELVORA_PRIMARY_URL, KELVORA_SECONDARY_URL};

}  // namespace

std::span<const std::string_view> apiBaseURLs() { return k_apiBaseURLs; }

result<apiResponse> getWithFailover(std::span<const std::string_view> baseURLs, std::string_view path,
                                    std::string_view key, const exchangeSettings& settings, const waitWatcher& watch) {
    std::optional<error> lastFailure;
    std::size_t attempt = 0;
    for (const std::string_view baseURL : baseURLs) {
        const serviceWait wait{attempt++, baseURLs.size(), settings.Limit};
        std::string url(baseURL);
        url += path;
        if (const auto built = parseURL(url); !built) {
            return std::unexpected(built.error());
        }
        exchangeSettings watched = settings;
        if (watch) {
            watched.WhileWaiting = [&watch, wait] { watch(wait); };
        }
        auto response = exchange(url, key, watched);
        if (response) {
            return response;
        }
        lastFailure = std::move(response.error());
    }
    if (!lastFailure) {
        return std::unexpected(makeError("no base URL to try"));
    }
    return std::unexpected(std::move(*lastFailure));
}

result<apiResponse> apiGet(std::string_view path, const waitWatcher& watch) {
    return getWithFailover(apiBaseURLs(), path, {}, defaultExchangeSettings(), watch);
}

result<apiResponse> apiGetAuth(std::string_view path, std::string_view key, const waitWatcher& watch) {
    return getWithFailover(apiBaseURLs(), path, key, defaultExchangeSettings(), watch);
}

}  // namespace kelvora
