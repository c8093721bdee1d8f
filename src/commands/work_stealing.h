#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace kelvora {

// Work items shared by a fixed set of threads. Each thread takes its own newest item first, so it
// goes depth first through warm caches; an idle thread takes another's oldest item, the one that
// most likely leads to the most work. The run ends when no item is queued or being worked on.
template <typename Item>
class workStealing {
public:
    explicit workStealing(std::size_t threads) : queues_(threads) {}

    std::size_t threads() const { return queues_.size(); }

    // Queue `item` for `self`, the index of the calling thread. An idle thread is woken once the
    // caller has more queued than it takes next, or at once when `forOthers`: handing a thread
    // the only item its owner takes next anyway costs more than it gains on a narrow tree.
    void push(std::size_t self, Item item, bool forOthers = false) {
        outstanding_.fetch_add(1, std::memory_order_seq_cst);
        std::size_t queued = 0;
        {
            const std::lock_guard<std::mutex> held(queues_[self].lock);
            queues_[self].items.push_back(std::move(item));
            queued = queues_[self].items.size();
        }
        if (!forOthers && queued <= 1) {
            return;
        }
        if (sleepers_.load(std::memory_order_seq_cst) > 0) {
            const std::lock_guard<std::mutex> held(idleLock_);
            ++signals_;
            idle_.notify_one();
        } else if (!allStarted_.load(std::memory_order_relaxed)) {
            startHelper();
        }
    }

    // Run `work(self, item)` on `threads()` threads, the calling one as thread 0, until all is done.
    // `tick` runs on thread 0 now and then, also while it has nothing to do.
    // Helpers start one at a time, each when there is an item to hand over and no thread idle to
    // take it, so a narrow tree is walked by one thread just as on one CPU: a process with idle
    // threads still pays for them in its system calls and on a busy machine's scheduler.
    template <typename Work>
    void run(Work work, const std::function<void()>& tick) {
        helpers_.reserve(queues_.size() - 1);
        helperBody_ = [this, &work](std::size_t self) { serve(self, work, nullptr); };
        allStarted_.store(queues_.size() == 1, std::memory_order_relaxed);
        serve(0, work, &tick);
        // Helpers start only from within an item, so none starts once the run has ended.
        const std::lock_guard<std::mutex> held(helpersLock_);
        for (std::thread& helper : helpers_) {
            helper.join();
        }
        helpers_.clear();
        helperBody_ = nullptr;
        allStarted_.store(true, std::memory_order_relaxed);
    }

private:
    void startHelper() {
        const std::lock_guard<std::mutex> held(helpersLock_);
        if (!helperBody_ || helpers_.size() + 1 >= queues_.size()) {
            return;
        }
        const std::size_t self = helpers_.size() + 1;
        // Without a thread a queue stays empty, so the run goes on with the threads it got.
        try {
            helpers_.emplace_back(helperBody_, self);
        } catch (const std::system_error&) {
            allStarted_.store(true, std::memory_order_relaxed);
            return;
        }
        if (helpers_.size() + 1 == queues_.size()) {
            allStarted_.store(true, std::memory_order_relaxed);
        }
    }

    struct alignas(64) queue {
        std::mutex lock;
        std::deque<Item> items;
    };

    template <typename Work>
    void serve(std::size_t self, Work& work, const std::function<void()>* tick) {
        for (;;) {
            std::optional<Item> item = next(self, tick);
            if (!item.has_value()) {
                break;
            }
            work(self, std::move(*item));
            if (outstanding_.fetch_sub(1, std::memory_order_seq_cst) == 1) {
                const std::lock_guard<std::mutex> held(idleLock_);
                done_ = true;
                idle_.notify_all();
            }
        }
    }

    std::optional<Item> take(std::size_t self) {
        {
            queue& own = queues_[self];
            const std::lock_guard<std::mutex> held(own.lock);
            if (!own.items.empty()) {
                Item item = std::move(own.items.back());
                own.items.pop_back();
                return item;
            }
        }
        for (std::size_t step = 1; step < queues_.size(); ++step) {
            queue& other = queues_[(self + step) % queues_.size()];
            const std::lock_guard<std::mutex> held(other.lock);
            if (!other.items.empty()) {
                Item item = std::move(other.items.front());
                other.items.pop_front();
                return item;
            }
        }
        return std::nullopt;
    }

    std::optional<Item> next(std::size_t self, const std::function<void()>* tick) {
        for (;;) {
            if (std::optional<Item> item = take(self)) {
                return item;
            }
            std::unique_lock<std::mutex> held(idleLock_);
            if (done_) {
                return std::nullopt;
            }
            sleepers_.fetch_add(1, std::memory_order_seq_cst);
            const std::uint64_t seen = signals_;
            held.unlock();
            // A push after this look sees the sleeper and signals.
            std::optional<Item> item = take(self);
            held.lock();
            if (!item) {
                const auto woken = [&] { return done_ || signals_ != seen; };
                if (tick != nullptr && *tick) {
                    while (!idle_.wait_for(held, std::chrono::milliseconds(50), woken)) {
                        held.unlock();
                        (*tick)();
                        held.lock();
                    }
                } else {
                    idle_.wait(held, woken);
                }
            }
            sleepers_.fetch_sub(1, std::memory_order_seq_cst);
            if (item) {
                return item;
            }
        }
    }

    std::vector<queue> queues_;
    std::mutex helpersLock_;
    std::vector<std::thread> helpers_;
    std::function<void(std::size_t)> helperBody_;
    std::atomic<bool> allStarted_{true};
    std::atomic<std::size_t> outstanding_{0};
    std::atomic<std::size_t> sleepers_{0};
    std::mutex idleLock_;
    std::condition_variable idle_;
    std::uint64_t signals_ = 0;
    bool done_ = false;
};

}  // namespace kelvora
