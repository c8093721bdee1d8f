/*
 * Checks that formatPairedAt writes a microsecond time point as a UTC date and time with
 * zero-padded fields and no fraction.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "commands/pair_time.h"

namespace kelvora {
namespace {

using namespace std::chrono;

TEST(formatPairedAt, writesUTCWithWholeSecondsAndZ) {
    struct example {
        sys_time<microseconds> When;
        const char* Text;
    };
    // Fractions go down to the earlier second, before the epoch too: 1 us before 1970 is 23:59:59
    // of the day before, where cutting towards zero would give 00:00:00 of 1970-01-01.
    const example examples[] = {
        {sys_days{1970y / January / 1}, "1970-01-01T00:00:00Z"},
        {sys_days{2026y / December / 2} + 9h + 5min + 7s + 999999us, "2026-12-02T09:05:07Z"},
        {sys_days{2024y / February / 29} + 23h + 59min + 59s + 500ms, "2024-02-29T23:59:59Z"},
        {sys_days{1970y / January / 1} - 1us, "1969-12-31T23:59:59Z"},
        {sys_days{999y / March / 4} + 1s, "0999-03-04T00:00:01Z"},
        {sys_days{9999y / December / 31} + 23h + 59min + 59s, "9999-12-31T23:59:59Z"},
    };
    for (const example& entry : examples) {
        EXPECT_EQ(formatPairedAt(entry.When), entry.Text);
    }
}

}  // namespace
}  // namespace kelvora
