// Test-only entry point: runs one probe against the service and prints its outcome.
#include <cstdio>
#include <string>
#include <string_view>

#include "api/probes.h"

// The exit code separates the outcomes: 0 for an answer, 1 when the call yields an error, 2 for
// wrong arguments. Standard output carries only the result line; error and usage text goes to
// standard error.
int main(int argc, char** argv) {
    const std::string_view what = argc > 1 ? argv[1] : "";
    if (what == "ping" && argc == 2) {
        const auto version = kelvora::apiPing();
        if (!version) {
            std::fprintf(stderr, "%s\n", version.error().Message.c_str());
            std::printf("unreachable\n");
            return 1;
        }
        // The brackets keep an empty version visible as version=[].
        std::printf("reachable version=[%s]\n", version->c_str());
        return 0;
    }
    if (what == "session" && argc == 3) {
        const auto status = kelvora::sessionProbe(argv[2]);
        if (!status) {
            std::fprintf(stderr, "%s\n", status.error().Message.c_str());
            std::printf("unreachable\n");
            return 1;
        }
        // The status is printed, not judged, so a 503 here still exits with 0.
        std::printf("status %d\n", *status);
        return 0;
    }
    std::fprintf(stderr, "usage: kelvora-probe ping | session KEY\n");
    return 2;
}
