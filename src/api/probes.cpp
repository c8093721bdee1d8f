#include "api/probes.h"

#include <array>

#include "api/failover.h"
#include "store/json_members.h"

namespace kelvora {

// A member of the wrong type fails the decode, yet the members read before and after it still count.
std::string pingVersion(std::string_view body) {
    std::string version;
    const std::array<jsonMember, 1> members = {jsonMember{"version", &version}};
    static_cast<void>(decodeMembers(body, members));
    return version;
}

result<std::string> apiPing(const waitWatcher& watch) {
    auto reply = apiGet("/v1/ping", watch);
    if (!reply) {
        return std::unexpected(std::move(reply.error()));
    }
    return pingVersion(reply->Body);
}

result<int> sessionProbe(std::string_view key, const waitWatcher& watch) {
    const auto reply = apiGetAuth("/v1/session", key, watch);
    if (!reply) {
        return std::unexpected(reply.error());
    }
    return reply->Status;
}

}  // namespace kelvora
