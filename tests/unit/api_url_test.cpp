#include <gtest/gtest.h>

#include <string_view>

#include "api/url.h"

namespace kelvora {
namespace {

TEST(parseURL, splitsWhatRoutingNeeds) {
    struct row {
        std::string_view URL;
        bool OK;
        std::string_view Host;
        int Port;
    };
    const row rows[] = {
        {"https://api.kelvora.example/v1/ping", true, "api.kelvora.example", 443},
        {"HTTPS://API.Kelvora.Example", true, "api.kelvora.example", 443},
        {"http://api.kelvora.example/x?y", true, "api.kelvora.example", 80},
        {"https://127.0.0.1:8443/v1", true, "127.0.0.1", 8443},
        {"https://[::1]:8443/v1", true, "::1", 8443},
        {"https://user@host.example/", true, "host.example", 443},
        {"ftp://api.kelvora.example/", false, "", 0},
        {"api.kelvora.example/v1", false, "", 0},
        {"https:///v1", false, "", 0},
        {"https://host:0/", false, "", 0},
        {"https://host:99999/", false, "", 0},
        {"https://host:x/", false, "", 0},
        {"https://ho st/", false, "", 0},
        {"https://host/v1\r\nX: y", false, "", 0},
    };
    for (const row& each : rows) {
        const auto parts = parseURL(each.URL);
        ASSERT_EQ(parts.has_value(), each.OK) << each.URL;
        if (parts) {
            EXPECT_EQ(parts->Host, each.Host) << each.URL;
            EXPECT_EQ(parts->Port, each.Port) << each.URL;
        }
    }
}

TEST(requestAddressFor, givesTheHostPortTargetAndSecurityOfTheRequest) {
    struct row {
        std::string_view URL;
        std::string_view Host;
        int Port;
        std::string_view Target;
        bool Secure;
    };
    const row rows[] = {
        {"https://api.kelvora.example/v1/ping", "api.kelvora.example", 443, "/v1/ping", true},
        {"http://127.0.0.1:8080/v1/session?x=1#part", "127.0.0.1", 8080, "/v1/session?x=1", false},
        {"HTTPS://API.Kelvora.Example", "API.Kelvora.Example", 443, "/", true},
        {"https://[::1]:8443/v1", "[::1]", 8443, "/v1", true},
        {"http://[::1]", "[::1]", 80, "/", false},
        {"https://user:secret@host.example:444/a", "host.example", 444, "/a", true},
        {"https://host.example:/a", "host.example", 443, "/a", true},
        {"https://host.example?q=1", "host.example", 443, "/?q=1", true},
        {"https://host.example#part", "host.example", 443, "/", true},
        {"https://host.example/a@b/%20/../c?d#e?f", "host.example", 443, "/a@b/%20/../c?d", true},
    };
    for (const row& each : rows) {
        const auto address = requestAddressFor(each.URL);
        ASSERT_TRUE(address) << each.URL;
        EXPECT_EQ(address->Host, each.Host) << each.URL;
        EXPECT_EQ(address->Port, each.Port) << each.URL;
        EXPECT_EQ(address->Target, each.Target) << each.URL;
        EXPECT_EQ(address->Secure, each.Secure) << each.URL;
    }
}

TEST(requestAddressFor, refusesWhatParseURLRefuses) {
    for (const std::string_view url : {"ftp://host.example/", "host.example/v1", "https:///v1", "https://ho st/",
                                       "https://host:99999/", "https://[::1/"}) {
        EXPECT_FALSE(requestAddressFor(url)) << url;
        EXPECT_FALSE(parseURL(url)) << url;
    }
}

}  // namespace
}  // namespace kelvora
