#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <vector>

#include "scan/work_stealing.h"

namespace kelvora {
namespace {

// Every item runs exactly once, however many threads take items from each other.
TEST(workStealing, runsEveryItemOnceAndEndsWhenNoneIsLeft) {
    constexpr int k_levels = 14;
    for (const std::size_t threads : {1U, 4U, 16U}) {
        workStealing<int> queues(threads);
        std::vector<std::atomic<int>> runs(1U << k_levels);
        queues.push(0, 1);
        queues.run(
            [&](std::size_t self, int item) {
                runs[static_cast<std::size_t>(item)].fetch_add(1);
                if (item < (1 << (k_levels - 1))) {
                    queues.push(self, 2 * item);
                    queues.push(self, 2 * item + 1);
                }
            },
            {});
        for (std::size_t item = 1; item < runs.size(); ++item) {
            ASSERT_EQ(runs[item].load(), 1) << item << " on " << threads;
        }
    }
}

}  // namespace
}  // namespace kelvora
