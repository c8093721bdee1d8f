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
    explicit workStealing(std::size_t threads) : m_queues(threads) {}

    std::size_t threads() const { return m_queues.size(); }

    // Queue `item` for `self`, the index of the calling thread. An idle thread is woken once the
    // caller has more queued than it takes next, or at once when `forOthers`: handing a thread
    // the only item its owner takes next anyway costs more than it gains on a narrow tree.
    void push(std::size_t self, Item item, bool forOthers = false) {
        m_outstanding.fetch_add(1, std::memory_order_seq_cst);
        std::size_t queued = 0;
        {
            const std::lock_guard<std::mutex> held(m_queues[self].Lock);
            m_queues[self].Items.push_back(std::move(item));
            queued = m_queues[self].Items.size();
        }
        if (!forOthers && queued <= 1) {
            return;
        }
        if (m_sleepers.load(std::memory_order_seq_cst) > 0) {
            const std::lock_guard<std::mutex> held(m_idleLock);
            ++m_signals;
            m_idle.notify_one();
        } else if (!m_allStarted.load(std::memory_order_relaxed)) {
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
        m_helpers.reserve(m_queues.size() - 1);
        m_helperBody = [this, &work](std::size_t self) { serve(self, work, nullptr); };
        m_allStarted.store(m_queues.size() == 1, std::memory_order_relaxed);
        serve(0, work, &tick);
        // Helpers start only from within an item, so none starts once the run has ended.
        const std::lock_guard<std::mutex> held(m_helpersLock);
        for (std::thread& helper : m_helpers) {
            helper.join();
        }
        m_helpers.clear();
        m_helperBody = nullptr;
        m_allStarted.store(true, std::memory_order_relaxed);
    }

private:
    void startHelper() {
        const std::lock_guard<std::mutex> held(m_helpersLock);
        if (!m_helperBody || m_helpers.size() + 1 >= m_queues.size()) {
            return;
        }
        const std::size_t self = m_helpers.size() + 1;
        // Without a thread a queue stays empty, so the run goes on with the threads it got.
        try {
            m_helpers.emplace_back(m_helperBody, self);
        } catch (const std::system_error&) {
            m_allStarted.store(true, std::memory_order_relaxed);
            return;
        }
        if (m_helpers.size() + 1 == m_queues.size()) {
            m_allStarted.store(true, std::memory_order_relaxed);
        }
    }

    struct alignas(64) queue {
        std::mutex Lock;
        std::deque<Item> Items;
    };

    template <typename Work>
    void serve(std::size_t self, Work& work, const std::function<void()>* tick) {
        for (;;) {
            std::optional<Item> item = next(self, tick);
            if (!item.has_value()) {
                break;
            }
            work(self, std::move(*item));
            if (m_outstanding.fetch_sub(1, std::memory_order_seq_cst) == 1) {
                const std::lock_guard<std::mutex> held(m_idleLock);
                m_done = true;
                m_idle.notify_all();
            }
        }
    }

    std::optional<Item> take(std::size_t self) {
        {
            queue& own = m_queues[self];
            const std::lock_guard<std::mutex> held(own.Lock);
            if (!own.Items.empty()) {
                Item item = std::move(own.Items.back());
                own.Items.pop_back();
                return item;
            }
        }
        for (std::size_t step = 1; step < m_queues.size(); ++step) {
            queue& other = m_queues[(self + step) % m_queues.size()];
            const std::lock_guard<std::mutex> held(other.Lock);
            if (!other.Items.empty()) {
                Item item = std::move(other.Items.front());
                other.Items.pop_front();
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
            std::unique_lock<std::mutex> held(m_idleLock);
            if (m_done) {
                return std::nullopt;
            }
            m_sleepers.fetch_add(1, std::memory_order_seq_cst);
            const std::uint64_t seen = m_signals;
            held.unlock();
            // A push after this look sees the sleeper and signals.
            std::optional<Item> item = take(self);
            held.lock();
            if (!item) {
                const auto woken = [&] { return m_done || m_signals != seen; };
                if (tick != nullptr && *tick) {
                    while (!m_idle.wait_for(held, std::chrono::milliseconds(50), woken)) {
                        held.unlock();
                        (*tick)();
                        held.lock();
                    }
                } else {
                    m_idle.wait(held, woken);
                }
            }
            m_sleepers.fetch_sub(1, std::memory_order_seq_cst);
            if (item) {
                return item;
            }
        }
    }

    std::vector<queue> m_queues;
    std::mutex m_helpersLock;
    std::vector<std::thread> m_helpers;
    std::function<void(std::size_t)> m_helperBody;
    std::atomic<bool> m_allStarted{true};
    std::atomic<std::size_t> m_outstanding{0};
    std::atomic<std::size_t> m_sleepers{0};
    std::mutex m_idleLock;
    std::condition_variable m_idle;
    std::uint64_t m_signals = 0;
    bool m_done = false;
};

}  // namespace kelvora
