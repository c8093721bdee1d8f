#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "scan/work_stealing.h"

namespace kelvora {
namespace {

// Wait until `done` holds, ten seconds at most.
template <typename Done>
void waitAWhileFor(const Done& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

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

// A run whose every item queues one more at most never has work for a second thread, so it starts none:
// a narrow tree is walked as on one CPU.
TEST(workStealing, aRunOneItemWideStaysOnTheCallingThread) {
    workStealing<int> queues(8);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> elsewhere{0};
    queues.push(0, 0);
    queues.run(
        [&](std::size_t self, int item) {
            if (self != 0 || std::this_thread::get_id() != caller) {
                elsewhere.fetch_add(1);
            }
            if (item < 2000) {
                queues.push(self, item + 1);
            }
        },
        {});
    EXPECT_EQ(elsewhere.load(), 0);
}

// Once an item is queued that its owner does not take next, a helper starts and takes it while the owner is
// still busy: the owner's item waits (for ten seconds at most) until the other has run on another thread.
TEST(workStealing, aSecondItemStartsAHelperThatTakesIt) {
    workStealing<int> queues(4);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> ranElsewhere{false};
    queues.push(0, 0);
    queues.run(
        [&](std::size_t self, int item) {
            if (item == 0) {
                queues.push(self, 1);
                queues.push(self, 2);
                return;
            }
            if (std::this_thread::get_id() != caller) {
                ranElsewhere = true;
                return;
            }
            waitAWhileFor([&] { return ranElsewhere.load(); });
        },
        {});
    EXPECT_TRUE(ranElsewhere.load());
}

// Threads held back start only on `startAll`: a wide run on one first thread keeps every item on the caller,
// and after `startAll` another thread takes the item the owner does not (it waits ten seconds at most).
TEST(workStealing, threadsHeldBackStartOnlyWhenAllAreStarted) {
    const std::thread::id caller = std::this_thread::get_id();
    for (const bool startAll : {false, true}) {
        workStealing<int> queues(4, 1);
        std::atomic<int> elsewhere{0};
        queues.push(0, 0);
        queues.run(
            [&](std::size_t self, int item) {
                if (std::this_thread::get_id() != caller) {
                    elsewhere.fetch_add(1);
                    return;
                }
                if (item == 0) {
                    if (startAll) {
                        queues.startAll();
                    }
                    for (int next = 1; next <= 200; ++next) {
                        queues.push(self, next);
                    }
                    return;
                }
                if (startAll) {
                    waitAWhileFor([&] { return elsewhere.load() > 0; });
                }
            },
            {});
        EXPECT_EQ(elsewhere.load() > 0, startAll);
    }
}

}  // namespace
}  // namespace kelvora
