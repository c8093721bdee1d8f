/*
 * Checks the text that humanSize makes of a byte count. One test compares exact strings at the
 * edges of each unit and at rounding ties; the other sweeps sizes over the whole range of 64-bit
 * powers of two and bounds only the length of the text. Negative counts and counts well below 1024
 * appear in the table alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

#include "commands/human_size.h"

namespace kelvora {
namespace {

TEST(humanSize, roundsEachUnitToOneDigitWithTiesToEven) {
    struct row {
        std::int64_t Bytes;
        std::string_view Text;
    };
    // The unit is picked before rounding, so 1048575 reads "1024.0 KB" and not "1.0 MB". Ties go
    // to the even digit: 1280 / 1024 = 1.25 gives 1.2, while 1792 / 1024 = 1.75 gives 1.8. The
    // pairs 1075 and 1076 (1.0498 and 1.0508) sit on both sides of a rounding step.
    const row rows[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {-5, "-5 B"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1792, "1.8 KB"},
        {1075, "1.0 KB"},
        {1076, "1.1 KB"},
        {1280, "1.2 KB"},
        {1048524, "1023.9 KB"},
        {1048525, "1024.0 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1101004, "1.0 MB"},
        {1101005, "1.1 MB"},
        {1310720, "1.2 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.0 GB"},
        {1127428915, "1.0 GB"},
        {1127428916, "1.1 GB"},
        {1342177280, "1.2 GB"},
        {1099511627775, "1024.0 GB"},
        {1099511627776, "1.0 TB"},
        {1154487209164, "1.0 TB"},
        {1154487209165, "1.1 TB"},
        {1374389534720, "1.2 TB"},
        {2199023255552, "2.0 TB"},
        {1125899906842623, "1024.0 TB"},
        {1125899906842624, "1.0 PB"},
        {1182194902184755, "1.0 PB"},
        {1182194902184756, "1.1 PB"},
        {1407374883553280, "1.2 PB"},
        {1152921504606846976, "1024.0 PB"},
        {std::numeric_limits<std::int64_t>::max(), "8192.0 PB"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(humanSize(r.Bytes), r.Text) << r.Bytes;
    }
}

TEST(humanSize, neverLongerThanNineCharactersFromOneKilobyteUp) {
    // A fixed seed draws the same sizes in each run, so a failure can be repeated.
    std::mt19937_64 random(7);
    for (int shift = 10; shift < 63; ++shift) {
        const std::int64_t power = std::int64_t{1} << shift;
        for (const std::int64_t bytes : {power - 1, power, power + 1, power + power / 2}) {
            // Nine is the length of the widest form, four digits before the point as in "1024.0
            // KB".
            EXPECT_LE(humanSize(bytes).size(), 9U) << bytes;
        }
        for (int draw = 0; draw < 200; ++draw) {
            // Shifting out one bit keeps the value within 63 bits, so the cast cannot give a
            // negative number and neither can the remainder below.
            const auto bytes = static_cast<std::int64_t>(random() >> 1);
            const std::int64_t scaled = 1024 + bytes % (power * 2 - 1024 + 1);
            EXPECT_LE(humanSize(scaled).size(), 9U) << scaled;
        }
    }
    EXPECT_LE(humanSize(std::numeric_limits<std::int64_t>::max()).size(), 9U);
}

}  // namespace
}  // namespace kelvora
