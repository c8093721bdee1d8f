#include "api/failover.h"

#include <array>
#include <optional>

namespace kelvora {
namespace {

constexpr std::array<std::string_view, 2> k_apiBaseURLs = {KELVORA_PRIMARY_URL, KELVORA_SECONDARY_URL};

}  // namespace

std::span<const std::string_view> apiBaseURLs() { return k_apiBaseURLs; }

result<apiResponse> getWithFailover(std::span<const std::string_view> baseURLs, std::string_view path,
                                    std::string_view key, const exchangeSettings& settings) {
    std::optional<error> lastFailure;
    for (const std::string_view base : baseURLs) {
        std::string url(base);
        url += path;
        if (const auto built = parseURL(url); !built) {
            return std::unexpected(built.error());
        }
        auto response = exchange(url, key, settings);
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

result<apiResponse> apiGet(std::string_view path) {
    return getWithFailover(apiBaseURLs(), path, {}, defaultExchangeSettings());
}

result<apiResponse> apiGetAuth(std::string_view path, std::string_view key) {
    return getWithFailover(apiBaseURLs(), path, key, defaultExchangeSettings());
}

}  // namespace kelvora
