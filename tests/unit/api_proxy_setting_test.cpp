#include <gtest/gtest.h>

#include "api/proxy_setting.h"

namespace kelvora {
namespace {

TEST(proxySettingFor, takesHostPortAndDecodedCredentials) {
    struct row {
        std::string_view URL;
        proxySetting Expected;
    };
    const row rows[] = {
        {"http://127.0.0.1:3128", {"127.0.0.1:3128", "", ""}},
        {"127.0.0.1:3128", {"127.0.0.1:3128", "", ""}},
        {"HTTP://proxy.example", {"proxy.example:1080", "", ""}},
        {"http://proxy.example/some/path?q#f", {"proxy.example:1080", "", ""}},
        {"http://[::1]", {"[::1]:1080", "", ""}},
        {"http://[::1]:8080", {"[::1]:8080", "", ""}},
        {"http://user@proxy.example:8080", {"proxy.example:8080", "user", ""}},
        {"http://user:@proxy.example:8080", {"proxy.example:8080", "user", ""}},
        {"http://kelvora%20user:pa%3Ass@proxy.example:8080", {"proxy.example:8080", "kelvora user", "pa:ss"}},
        {"http://us%40er:p:w@proxy.example", {"proxy.example:1080", "us@er", "p:w"}},
        {"http://a@b:c@proxy.example", {"proxy.example:1080", "a@b", "c"}},
        {"http://j%C3%BCrgen:%E2%82%AC@proxy.example", {"proxy.example:1080", "j\xC3\xBCrgen", "\xE2\x82\xAC"}},
        {"http://user:100%@proxy.example", {"proxy.example:1080", "user", "100%"}},
        {"http://user:%4@proxy.example", {"proxy.example:1080", "user", "%4"}},
    };
    for (const row& r : rows) {
        const auto setting = proxySettingFor(r.URL);
        ASSERT_TRUE(setting.has_value()) << r.URL;
        EXPECT_EQ(*setting, r.Expected) << r.URL;
    }
}

TEST(proxySettingFor, refusesOtherSchemesAndMissingHosts) {
    struct row {
        std::string_view URL;
        std::string_view Message;
    };
    const row rows[] = {
        {"socks5://127.0.0.1:1080", "proxy socks5://127.0.0.1:1080: only http:// proxies are supported"},
        {"https://proxy.example", "proxy https://proxy.example: only http:// proxies are supported"},
        {"http://", "proxy http://: no host"},
        {"http://user:pw@", "proxy http://user:pw@: no host"},
        {"http:///path", "proxy http:///path: no host"},
    };
    for (const row& r : rows) {
        const auto setting = proxySettingFor(r.URL);
        ASSERT_FALSE(setting.has_value()) << r.URL;
        EXPECT_EQ(setting.error().Message, r.Message);
    }
}

}  // namespace
}  // namespace kelvora
