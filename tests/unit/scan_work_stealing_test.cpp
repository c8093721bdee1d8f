#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "scan/work_stealing.h"

// The allocations the test program may still make, as scan_folder_walk_test.cpp counts them.
extern std::atomic<long> g_allocationsLeft;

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

// One thread takes its own items newest first, whichever way they were queued: one at a time or as a vector, for
// any thread or for itself alone, and shared later or not. The Linux walk rests on it: the parent of each item a
// thread queued for itself alone is then the folder it holds or one it climbs back to.
TEST(workStealing, oneThreadTakesItsItemsNewestFirstHoweverTheyWereQueued) {
    enum class step : unsigned char { push, pushOwnerOnly, pushVector, pushVectorOwnerOnly, share };
    struct queueing {
        step How;
        std::string Items;  // one item a character; for `share`, the items it may share
    };
    struct orderCase {
        std::vector<queueing> Steps;
        std::string Taken;
    };
    const orderCase cases[] = {
        {{{step::push, "a"}, {step::pushOwnerOnly, "b"}, {step::push, "c"}}, "cba"},
        {{{step::pushVector, "abc"}, {step::pushVectorOwnerOnly, "de"}, {step::push, "f"}}, "fedcba"},
        {{{step::pushOwnerOnly, "a"}, {step::pushOwnerOnly, "b"}, {step::pushOwnerOnly, "c"}, {step::share, "bc"}},
         "cba"},
        {{{step::pushOwnerOnly, "a"}, {step::push, "b"}, {step::pushOwnerOnly, "c"}, {step::share, "ac"}}, "cba"},
        {{{step::pushOwnerOnly, "a"}, {step::pushOwnerOnly, "b"}, {step::share, "a"}}, "ba"},
        {{{step::pushVectorOwnerOnly, "ab"}, {step::push, "c"}, {step::pushVectorOwnerOnly, "d"}, {step::share, "abd"}},
         "dcba"},
        {{{step::pushVector, "ab"}, {step::pushOwnerOnly, "c"}, {step::share, "c"}, {step::pushVectorOwnerOnly, "de"}},
         "edcba"},
    };
    for (const orderCase& one : cases) {
        workStealing<char> queues(1);
        std::string taken;
        queues.push(0, '0');
        queues.run(
            [&](std::size_t self, char item) {
                if (item != '0') {
                    taken += item;
                    return;
                }
                for (const queueing& queued : one.Steps) {
                    std::vector<char> items(queued.Items.begin(), queued.Items.end());
                    switch (queued.How) {
                        case step::push:
                            queues.push(self, items.front());
                            break;
                        case step::pushOwnerOnly:
                            queues.push(self, items.front(), handOut::ownerOnly);
                            break;
                        case step::pushVector:
                            queues.push(self, items);
                            break;
                        case step::pushVectorOwnerOnly:
                            queues.push(self, items, handOut::ownerOnly);
                            break;
                        case step::share:
                            queues.share(self, [&](char candidate) { return queued.Items.contains(candidate); });
                            break;
                    }
                }
            },
            {});
        EXPECT_EQ(taken, one.Taken);
    }
}

// Memory running out in the middle of queueing a vector keeps queued what was queued before: those items run,
// the one it failed on is dropped, and the rest stay in the vector.
TEST(workStealing, aVectorPushThatRunsOutOfMemoryKeepsWhatItQueued) {
    constexpr int k_items = 200;
    workStealing<int> queues(1);
    std::vector<int> ran;
    std::vector<int> left;
    bool threw = false;
    queues.push(0, -1);
    queues.run(
        [&](std::size_t self, int item) noexcept {
            if (item >= 0) {
                ran.push_back(item);
                return;
            }
            std::vector<int> items(k_items);
            for (int at = 0; at < k_items; ++at) {
                items[static_cast<std::size_t>(at)] = at;
            }
            // The queue's first blocks are there already, so the failure comes past them.
            g_allocationsLeft = 0;
            try {
                queues.push(self, items);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            g_allocationsLeft = -1;
            left = items;
        },
        {});
    ASSERT_TRUE(threw);
    ASSERT_FALSE(ran.empty());
    ASSERT_FALSE(left.empty());
    std::sort(ran.begin(), ran.end());
    // Those queued, then the one dropped, then those left.
    for (std::size_t at = 0; at < ran.size(); ++at) {
        EXPECT_EQ(ran[at], static_cast<int>(at));
    }
    EXPECT_EQ(left.front(), static_cast<int>(ran.size()) + 1);
    EXPECT_EQ(left.back(), k_items - 1);
    EXPECT_EQ(ran.size() + 1 + left.size(), static_cast<std::size_t>(k_items));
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

// Every first thread starts and takes items, and none held back: as many items as first threads, each waiting (ten
// seconds at most) until that many threads have run one, all run at once.
TEST(workStealing, everyFirstThreadStartsAndTakesItems) {
    for (const std::size_t threads : {2U, 3U, 16U}) {
        workStealing<int> queues(threads + 3, threads);
        std::mutex lock;
        std::set<std::thread::id> seen;
        const auto count = [&] {
            const std::lock_guard<std::mutex> held(lock);
            return seen.size();
        };
        queues.push(0, 0);
        queues.run(
            [&](std::size_t self, int item) {
                if (item == 0) {
                    for (std::size_t next = 1; next <= threads; ++next) {
                        queues.push(self, static_cast<int>(next));
                    }
                    return;
                }
                {
                    const std::lock_guard<std::mutex> held(lock);
                    seen.insert(std::this_thread::get_id());
                }
                waitAWhileFor([&] { return count() >= threads; });
            },
            {});
        EXPECT_EQ(count(), threads) << threads << " threads";
    }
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
