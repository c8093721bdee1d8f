#include <gtest/gtest.h>

#include <windows.h>

#include "api/process_environment.h"

namespace kelvora {
namespace {

// Beyond the ANSI code page: the C runtime's copy of the environment would hold question marks here.
TEST(processEnvironment, readsVariablesAsUnicode) {
    ASSERT_NE(SetEnvironmentVariableW(L"KELVORA_TEST_PROXY", L"http://\u0142\u00F3d\u017A:p\u20AC@proxy.example"), 0);
    ASSERT_NE(SetEnvironmentVariableW(L"KELVORA_TEST_EMPTY", L""), 0);
    const environmentLookup lookup = processEnvironment();
    EXPECT_EQ(lookup("KELVORA_TEST_PROXY"), "http://\xC5\x82\xC3\xB3\x64\xC5\xBA:p\xE2\x82\xAC@proxy.example");
    EXPECT_EQ(lookup("KELVORA_TEST_EMPTY"), "");
    EXPECT_EQ(lookup("KELVORA_TEST_UNSET"), std::nullopt);

    // Longer than the first guess at its length.
    const std::wstring long_value(5000, L'\u00E9');
    ASSERT_NE(SetEnvironmentVariableW(L"KELVORA_TEST_LONG", long_value.c_str()), 0);
    const auto read = lookup("KELVORA_TEST_LONG");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->size(), 10000U);
}

}  // namespace
}  // namespace kelvora
