/*
 * Checks the one-line notice shown while a request waits for the service. waitingParts makes the
 * pieces from the wait, the key state and the seconds gone, and fitLine fits them to a number of
 * columns, giving up the words before the times.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commands/service_waiting.h"

namespace kelvora {
namespace {

TEST(waitingParts, sayFirstHowLongTheRequestWaitedThenWhatFor) {
    struct row {
        std::size_t Attempt;
        std::chrono::milliseconds Limit;
        bool KeySaved;
        std::int64_t Seconds;
        std::string_view Text;
    };
    // The limit is rounded up to whole seconds, so 7001 ms shows as 8 s, and the elapsed time is
    // not capped at it: 12 s of 8 s.
    const row rows[] = {
        {0, std::chrono::milliseconds(8000), false, 0, "0 s of 8 s: Contacting the service..."},
        {0, std::chrono::milliseconds(8000), false, 7, "7 s of 8 s: Contacting the service..."},
        {1, std::chrono::milliseconds(8000), false, 3, "3 s of 8 s: No answer; trying the secondary address..."},
        {0, std::chrono::milliseconds(7001), true, 12, "12 s of 8 s: API key saved. Contacting the service..."},
    };
    for (const row& r : rows) {
        const serviceWait wait{r.Attempt, r.Limit};
        EXPECT_EQ(fitLine(waitingParts(wait, r.KeySaved, r.Seconds), 80), r.Text);
    }
}

TEST(waitingParts, aNarrowTerminalShortensTheWordsAndKeepsTheSeconds) {
    const serviceWait first{0, std::chrono::milliseconds(8000)};
    const serviceWait second{1, std::chrono::milliseconds(8000)};
    // The columns that terminals 20, 30 and 45 wide give the line: their last column stays free.
    const struct {
        const serviceWait* Wait;
        std::size_t Columns;
        std::string_view Line;
    } rows[] = {
        {&first, 44, "5 s of 8 s: Contacting the service..."},
        {&first, 29, "5 s of 8 s: Contacting the..."},
        {&first, 19, "5 s of 8 s: Cont..."},
        {&second, 44, "5 s of 8 s: No answer; trying the..."},
        {&second, 29, "5 s of 8 s: No answer..."},
        {&second, 19, "5 s of 8 s: No..."},
        {&second, 12, "5 s of 8 s"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(fitLine(waitingParts(*r.Wait, false, 5), r.Columns), r.Line) << r.Columns;
    }
}

}  // namespace
}  // namespace kelvora
