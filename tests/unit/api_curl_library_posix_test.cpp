/*
 * Loads libcurl at run time by file name and checks that a missing file and a library without curl
 * functions both give errors, then that the process-wide copy is usable and shared.
 */
#include <gtest/gtest.h>

#include "api/curl_library.h"

namespace kelvora {
namespace {

TEST(loadCurlLibrary, aMissingFileIsAnErrorThatNamesIt) {
    const auto loaded = loadCurlLibrary("libkelvora-absent.so.9");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().Message.rfind("load libkelvora-absent.so.9: libkelvora-absent.so.9: ", 0), 0U)
        << loaded.error().Message;
}

TEST(loadCurlLibrary, aLibraryWithoutCurlFunctionsIsAnError) {
    // The C library opens but exports no curl_ symbols, so this failure comes from symbol lookup.
    const auto loaded = loadCurlLibrary("libc.so.6");
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().Message.find("undefined symbol: curl_"), std::string::npos) << loaded.error().Message;
}

TEST(processCurlLibrary, isLoadedOnceAndWorks) {
    const auto& loaded = processCurlLibrary();
    ASSERT_TRUE(loaded) << loaded.error().Message;
    EXPECT_EQ(&loaded, &processCurlLibrary());
    EXPECT_STREQ(loaded->EasyStrerror(CURLE_OK), "No error");
}

}  // namespace
}  // namespace kelvora
