#include <gtest/gtest.h>

#include "api/redirect_location.h"

namespace kelvora {
namespace {

struct locationCase {
    const char* Location;
    const char* Expected;
};

// The reference examples of RFC 3986, section 5.4, and the forms a redirect actually uses.
TEST(resolveLocation, followsReferenceResolution) {
    const char* base = "http://a/b/c/d;p?q";
    const locationCase cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {";x", "http://a/b/c/;x"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
    };
    for (const locationCase& test : cases) {
        EXPECT_EQ(resolveLocation(base, test.Location), test.Expected) << test.Location;
    }
}

TEST(resolveLocation, handlesRedirectForms) {
    EXPECT_EQ(resolveLocation("https://api.kelvora.example/v1/ping", "/v1/ping2"),
              "https://api.kelvora.example/v1/ping2");
    EXPECT_EQ(resolveLocation("https://api.kelvora.example", "next"), "https://api.kelvora.example/next");
    EXPECT_EQ(resolveLocation("https://api.kelvora.example/v1/ping", "https://other.example:8443/x?y"),
              "https://other.example:8443/x?y");
    EXPECT_EQ(resolveLocation("https://api.kelvora.example:444/a/b", "//elsewhere.example/c"),
              "https://elsewhere.example/c");
}

}  // namespace
}  // namespace kelvora
