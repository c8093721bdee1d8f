#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "base/standard_streams.h"

namespace kelvora {
namespace {

using file = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

TEST(finishOutput, reportsAWriteThatNeverArrived) {
    const file full(std::fopen("/dev/full", "w"), &std::fclose);
    ASSERT_NE(full, nullptr);
    std::fputs("report\n", full.get());
    const auto outcome = finishOutput(full.get());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().Message, "write output: No space left on device");
}

TEST(finishOutput, keepsReportingAfterAnEarlierFlushFailed) {
    const file full(std::fopen("/dev/full", "w"), &std::fclose);
    ASSERT_NE(full, nullptr);
    std::fputs("first part\n", full.get());
    std::fflush(full.get());
    EXPECT_FALSE(finishOutput(full.get()));
}

TEST(finishOutput, acceptsOutputThatArrived) {
    const file scratch(std::tmpfile(), &std::fclose);
    ASSERT_NE(scratch, nullptr);
    std::fputs("report\n", scratch.get());
    EXPECT_TRUE(finishOutput(scratch.get()));
}

}  // namespace
}  // namespace kelvora
