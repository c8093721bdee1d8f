// The ping reply: whatever body the service sends (cut at the body limit, as the transport does) gives
// a version only when the body is exactly one JSON object, and the version is valid UTF-8.

#include "api/attempt.h"
#include "api/probes.h"
#include "fuzz_checks.h"

namespace {

using fuzzing::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzzing::asText(data, size);
    const std::string_view body = input.substr(0, kelvora::k_bodyLimit);

    kelvora::attemptSettings settings;
    settings.Environment = [](std::string_view) { return std::optional<std::string>{}; };
    settings.Send = [&](const kelvora::hopRequest&) -> kelvora::result<kelvora::httpReply> {
        kelvora::httpReply reply;
        reply.Status = input.empty() ? 200 : 100 + static_cast<unsigned char>(input.back()) % 500;
        reply.Body = std::string(body);
        return reply;
    };
    const auto reply = kelvora::attemptGet("https://api.invalid/v1/ping", "", settings, 0);
    check(reply.has_value(), "a reply without redirect is not returned");
    check(reply->Body == body, "the body is not handed on as received");

    const std::string version = kelvora::pingVersion(reply->Body);

    const fuzzing::jsonShape shape = fuzzing::readJsonShape(body);
    if (!shape.Valid || (shape.Top != '{' && shape.Top != 'n')) {
        check(version.empty(), "a version came from a body that is not one JSON object");
    }
    check(fuzzing::isValidUtf8(version), "the version is not valid UTF-8");
    return 0;
}
