// The ping reply: whatever body the service sends (cut at the body limit, as the transport does) gives
// a version only when the body is exactly one JSON object, and the version is valid UTF-8.

#include <array>

#include "api/exchange.h"
#include "fuzz_checks.h"
#include "store/json_members.h"

namespace {

using fuzzing::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzzing::asText(data, size);
    const std::string_view body = input.substr(0, kelvora::k_bodyLimit);

    kelvora::exchangeSettings settings;
    settings.Environment = [](std::string_view) { return std::optional<std::string>{}; };
    settings.Send = [&](const kelvora::hopRequest&) -> kelvora::result<kelvora::hopReply> {
        kelvora::hopReply reply;
        reply.Status = input.empty() ? 200 : 100 + static_cast<unsigned char>(input.back()) % 500;
        reply.Body = std::string(body);
        return reply;
    };
    const auto response = kelvora::exchange("https://api.invalid/v1/ping", "", settings);
    check(response.has_value(), "a reply without redirect is not returned");
    check(response->Body == body, "the body is not handed on as received");

    std::string version;
    const std::array<kelvora::jsonMember, 1> members{kelvora::jsonMember{"version", &version}};
    const auto decoded = kelvora::decodeMembers(response->Body, members);

    const fuzzing::jsonShape shape = fuzzing::readJsonShape(body);
    if (!shape.valid || (shape.top != '{' && shape.top != 'n')) {
        check(!decoded, "a body that is not one JSON object or null was accepted");
        check(version.empty(), "a version came from a body that is not one JSON object");
    }
    check(fuzzing::isValidUtf8(version), "the version is not valid UTF-8");
    return 0;
}
