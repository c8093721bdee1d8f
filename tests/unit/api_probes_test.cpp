/*
 * Checks how version text is read from a ping body, where anything without a usable string gives
 * an empty version.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "api/probes.h"

namespace kelvora {
namespace {

TEST(pingVersion, readsTheVersionTextOfOneJSONObject) {
    struct row {
        std::string_view Body;
        std::string_view Version;
    };
    // Key case is ignored and a non-string value is passed over: in the third row version is the
    // number 2, so Version supplies 2.1. Text after the object voids it.
    const row rows[] = {
        {R"({"version": "2.1"})", "2.1"},
        {R"({"service": "x", "Version": "3"})", "3"},
        {R"({"version": 2, "Version": "2.1"})", "2.1"},
        {R"({"version": 2})", ""},
        {R"({"version": null})", ""},
        {"{}", ""},
        {"null", ""},
        {"", ""},
        {"ok", ""},
        {"[]", ""},
        {R"("2.1")", ""},
        {R"({"version": "2"} x)", ""},
    };
    for (const row& r : rows) {
        EXPECT_EQ(pingVersion(r.Body), r.Version) << r.Body;
    }
}

}  // namespace
}  // namespace kelvora
