#include "api/probes.h"

#include <array>

#include "api/failover.h"
#include "store/json_members.h"

namespace kelvora {

result<std::string> apiPing(const waitWatcher& watch) {
    auto response = apiGet("/v1/ping", watch);
    if (!response) {
        return std::unexpected(std::move(response.error()));
    }
    std::string version;
    const std::array<jsonMember, 1> members = {jsonMember{"version", &version}};
    static_cast<void>(decodeMembers(response->Body, members));
    return version;
}

result<int> sessionProbe(std::string_view key, const waitWatcher& watch) {
    const auto response = apiGetAuth("/v1/session", key, watch);
    if (!response) {
        return std::unexpected(response.error());
    }
    return response->Status;
}

}  // namespace kelvora
