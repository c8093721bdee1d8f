/*
 * Table tests for choosing a proxy from environment variables and for the list of hosts that
 * bypass it. The first table parses each URL and runs the whole choice against a fake environment,
 * where an empty result means no proxy. The second calls the list matcher directly with a host and
 * port.
 */
#include <gtest/gtest.h>

#include <map>

#include "api/proxy_choice.h"

namespace kelvora {
namespace {

environmentLookup fakeEnvironment(std::map<std::string, std::string> values) {
    // The map moves into the lambda, so the lookup owns its values and stays usable after this
    // function returns.
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        const auto found = values.find(std::string(name));
        if (found == values.end()) {
            return std::nullopt;
        }
        return found->second;
    };
}

TEST(proxyFor, followsTheEnvironmentRules) {
    struct row {
        std::string_view URL;
        std::map<std::string, std::string> Environment;
        std::string_view Expected;
    };
    // REQUEST_METHOD marks a CGI process, where a client's Proxy header arrives as HTTP_PROXY.
    // That name is then ignored, while http_proxy and HTTPS_PROXY still count. NO_PROXY hides
    // no_proxy: with other.example in the first and kelvora.example in the second, the proxy is
    // still used.
    const row rows[] = {
        {"https://api.kelvora.example/v1/ping", {}, ""},
        {"https://api.kelvora.example", {{"HTTPS_PROXY", "http://proxy:3128"}}, "http://proxy:3128"},
        {"https://api.kelvora.example", {{"https_proxy", "http://lower:1"}}, "http://lower:1"},
        {"https://api.kelvora.example",
         {{"HTTPS_PROXY", "http://upper:1"}, {"https_proxy", "http://lower:1"}},
         "http://upper:1"},
        {"https://api.kelvora.example", {{"HTTPS_PROXY", ""}, {"https_proxy", "http://lower:1"}}, "http://lower:1"},
        {"https://api.kelvora.example", {{"HTTPS_PROXY", "proxy.lan:8080"}}, "http://proxy.lan:8080"},
        {"https://api.kelvora.example", {{"HTTPS_PROXY", "socks5h://s:1080"}}, "socks5h://s:1080"},
        {"https://api.kelvora.example", {{"HTTP_PROXY", "http://plain:1"}}, ""},
        {"https://api.kelvora.example", {{"ALL_PROXY", "http://all:1"}, {"all_proxy", "http://all:1"}}, ""},
        {"http://api.kelvora.example/x",
         {{"HTTP_PROXY", "http://upper:1"}, {"http_proxy", "http://lower:1"}},
         "http://upper:1"},
        {"http://api.kelvora.example/x", {{"HTTPS_PROXY", "http://tls:1"}}, ""},
        {"http://api.kelvora.example/x", {{"HTTP_PROXY", "http://upper:1"}, {"REQUEST_METHOD", "GET"}}, ""},
        {"http://api.kelvora.example/x",
         {{"HTTP_PROXY", "http://upper:1"}, {"http_proxy", "http://lower:1"}, {"REQUEST_METHOD", "GET"}},
         "http://lower:1"},
        {"https://api.kelvora.example", {{"HTTPS_PROXY", "http://p:1"}, {"REQUEST_METHOD", "GET"}}, "http://p:1"},
        {"https://api.kelvora.example", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "kelvora.example"}}, ""},
        {"https://api.kelvora.example", {{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "kelvora.example"}}, ""},
        {"https://api.kelvora.example",
         {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "other.example"}, {"no_proxy", "kelvora.example"}},
         "http://p:1"},
        {"https://api.kelvora.example", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, ""},
    };
    for (const row& each : rows) {
        const auto target = parseURL(each.URL);
        // The assertion leaves the test on a failed parse, so the next line does not dereference
        // an empty result.
        ASSERT_TRUE(target) << each.URL;
        EXPECT_EQ(proxyFor(*target, fakeEnvironment(each.Environment)), each.Expected) << each.URL;
    }
}

// Names match on whole labels without regard to case: kelvora.example covers itself and
// api.kelvora.example but not evilkelvora.example, and a leading dot covers subdomains only. Blank
// entries are skipped, and a port on an entry must equal the port asked for.
TEST(noProxyMatches, coversNamesAddressesNetworksAndPorts) {
    struct row {
        std::string_view List;
        std::string_view Host;
        int Port;
        bool Expected;
    };
    const row rows[] = {
        {"", "api.kelvora.example", 443, false},
        {"*", "api.kelvora.example", 443, true},
        {"kelvora.example", "kelvora.example", 443, true},
        {"kelvora.example", "api.kelvora.example", 443, true},
        {"kelvora.example", "evilkelvora.example", 443, false},
        {"KELVORA.example", "api.kelvora.example", 443, true},
        {".kelvora.example", "api.kelvora.example", 443, true},
        {".kelvora.example", "kelvora.example", 443, false},
        {"*.kelvora.example", "api.kelvora.example", 443, true},
        {"api.kelvora.example", "api-backup.kelvora.example", 443, false},
        {"a.example, , api.kelvora.example ,b.example", "api.kelvora.example", 443, true},
        {"a.example,b.example", "api.kelvora.example", 443, false},
        {"api.kelvora.example:443", "api.kelvora.example", 443, true},
        {"api.kelvora.example:8443", "api.kelvora.example", 443, false},
        {"kelvora.example:80", "api.kelvora.example", 80, true},
        {"10.1.2.3", "10.1.2.3", 443, true},
        {"10.1.2.3", "10.1.2.4", 443, false},
        {"10.1.2.3:443", "10.1.2.3", 443, true},
        {"10.1.2.3:80", "10.1.2.3", 443, false},
        {"10.0.0.0/8", "10.200.3.4", 443, true},
        {"10.0.0.0/8", "11.0.0.1", 443, false},
        {"192.168.4.0/22", "192.168.7.255", 443, true},
        {"192.168.4.0/22", "192.168.8.0", 443, false},
        {"0.0.0.0/0", "203.0.113.9", 443, true},
        {"10.0.0.0/8", "api.kelvora.example", 443, false},
        {"10.0.0.0/-8", "11.0.0.1", 443, false},
        {"10.0.0.0/33", "10.0.0.1", 443, false},
        {"::1", "::1", 443, true},
        {"[::1]:443", "::1", 443, true},
        {"[::1]:80", "::1", 443, false},
        {"2001:db8::/32", "2001:db8:0:1::5", 443, true},
        {"2001:db8::/32", "2001:db9::5", 443, false},
        {"2001:db8::/32", "10.0.0.1", 443, false},
        {"0:0:0:0:0:0:0:1", "::1", 443, true},
        {"::ffff:10.0.0.1", "::ffff:a00:1", 443, true},
        {"10.0.0.1", "10.0.0.1.example", 443, false},
    };
    for (const row& each : rows) {
        EXPECT_EQ(noProxyMatches(each.List, each.Host, each.Port), each.Expected)
            << '"' << each.List << "\" for " << each.Host << ':' << each.Port;
    }
}

}  // namespace
}  // namespace kelvora
