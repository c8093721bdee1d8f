#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "open_descriptors.h"
#include "scan/descriptor_budget_linux.h"

namespace kelvora {
namespace {

// The root and three of a thread's own come first; at least half of the rest goes to links, which threads steal
// from; a few are left to the rest of the process.
TEST(budgetFor, leavesEveryThreadItsOwnAndTheRestToLinks) {
    struct budgetCase {
        std::size_t Free;
        std::size_t Threads;
        descriptorBudget Expected;
    };
    const budgetCase cases[] = {
        {0, 4, {1, 2, 0, 0}},       {3, 4, {1, 2, 0, 0}},
        {4, 4, {1, 2, 0, 0}},       {5, 4, {1, 3, 0, 0}},
        {11, 4, {1, 3, 5, 0}},      {40, 16, {4, 3, 17, 4}},
        {40, 2, {2, 3, 23, 2}},     {1014, 32, {32, 3, 907, 32}},
        {1014, 0, {1, 3, 1000, 0}}, {std::size_t{1} << 20, 16, {16, 3, (std::size_t{1} << 20) - 10 - 1 - 48, 16}},
    };
    for (const budgetCase& one : cases) {
        const descriptorBudget budget = budgetFor(one.Free, one.Threads);
        const std::string shown = std::to_string(one.Free) + " free, " + std::to_string(one.Threads) + " threads";
        EXPECT_EQ(budget.Threads, one.Expected.Threads) << shown;
        EXPECT_EQ(budget.PerThread, one.Expected.PerThread) << shown;
        EXPECT_EQ(budget.Links, one.Expected.Links) << shown;
        EXPECT_EQ(budget.SharedListings, one.Expected.SharedListings) << shown;
        // Never more than there is, with the root beside the threads' own.
        if (one.Free >= 4) {
            EXPECT_LE(1 + budget.Threads * budget.PerThread + budget.Links, one.Free) << shown;
        }
    }
}

// Descriptors the process inherited count as used whatever the limit, also above the 4,096 a poll once asked about.
TEST(freeDescriptors, countsTheDescriptorsInUseBelowTheLimit) {
    const heldDescriptors inherited(100);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    for (const rlim_t limit : {rlim_t{200}, rlim_t{4097}, rlim_t{5000}}) {
        // A contributor whose hard limit is lower meets the limits it allows.
        if (limit > saved.rlim_max) {
            continue;
        }
        rlimit low = saved;
        low.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        const std::size_t free = freeDescriptors();
        std::size_t inUse = 0;
        for (const int fd : openDescriptors()) {
            inUse += static_cast<rlim_t>(fd) < limit ? 1 : 0;
        }
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
        EXPECT_EQ(free, limit - inUse) << "limit " << limit;
    }
}

}  // namespace
}  // namespace kelvora
