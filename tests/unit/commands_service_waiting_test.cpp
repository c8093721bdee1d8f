/*
 * Checks the status line shown while a request is pending, built from the attempt, its time limit,
 * whether a key was just saved and the seconds gone by.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commands/service_waiting.h"

namespace kelvora {
namespace {

TEST(waitingText, saysWhatTheRequestWaitsForAndForHowLong) {
    struct row {
        std::size_t Attempt;
        std::chrono::milliseconds Limit;
        bool KeySaved;
        std::int64_t Seconds;
        std::string_view Text;
    };
    // The limit is rounded up to whole seconds, so 7001 ms shows as 8 s. The seconds gone by are
    // not capped by it: 12 s stands beside a limit of 8 s. Attempt 0 is the first contact, attempt
    // 1 the secondary address.
    const row rows[] = {
        {0, std::chrono::milliseconds(8000), false, 0, "Contacting the service (0 s, time limit 8 s)..."},
        {0, std::chrono::milliseconds(8000), false, 7, "Contacting the service (7 s, time limit 8 s)..."},
        {1, std::chrono::milliseconds(8000), false, 3,
         "No answer; trying the secondary address (3 s, time limit 8 s)..."},
        {0, std::chrono::milliseconds(7001), true, 12,
         "API key saved. Contacting the service (12 s, time limit 8 s)..."},
    };
    for (const row& r : rows) {
        const serviceWait wait{r.Attempt, r.Limit};
        EXPECT_EQ(waitingText(wait, r.KeySaved, r.Seconds), r.Text);
    }
}

}  // namespace
}  // namespace kelvora
