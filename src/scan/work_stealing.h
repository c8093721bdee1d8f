#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "scan/helper_thread.h"

namespace kelvora {

// Work items shared by a fixed set of threads. Each thread takes its own newest item first, so it
// goes depth first through warm caches; an idle thread takes the oldest of another's items, the one
// that most likely leads to the most work. One at a time: an item taken ahead would wait where no
// other thread sees it, and on a busy machine its thread may not run for a while. The run ends when
// no item is queued or being worked on.
//
// An item may be queued for its owner alone, when only the thread that queued it can reach what it
// names. The owner takes all its items newest first, whichever kind, so it takes its own items in
// the reverse order it queued them, each after everything it queued later.
//
// Contract:
// - `push` and `share` take `self`, the index of the calling thread: from within an item, the `self`
//   that `work` was given; before `run`, only 0, as the calling thread is thread 0 of the run. No
//   thread ever names another's queue. They throw nothing but std::bad_alloc. When they do, the
//   `push` of one item leaves the queues as they were (the item is dropped); the `push` of a vector
//   keeps queued the items it queued before the failure, drops the one it failed on and leaves the
//   rest in the vector; `share` keeps shared the items it moved before the failure, and the one it
//   failed on may be left empty (moved from) among the owner's: after std::bad_alloc the caller
//   drops every item unrun, as the walks do.
// - One `run` per object: the object keeps the mark that its run ended (`m_done`), with which the
//   threads of a second run would leave as soon as they find nothing to take, while work may still
//   come. Make a new object for another run.
// - `work` and `tick` must not throw: an exception would leave a helper thread to std::terminate and
//   the count of outstanding items unbalanced. Declare them `noexcept` where that is true.
// - What the threads run between items (taking, stealing, waiting) allocates nothing and throws
//   nothing.
// - No wake-up is lost. Each side writes first and reads second, both sequentially consistent, so of
//   each such pair at least one sees the other:
//
//       pusher                                  sleeper
//       ------                                  -------
//       store the queue's new size (`Shared`)   under `m_idleLock`: count itself in `m_sleepers`,
//                                               note `m_signals`
//       read `m_sleepers`                       look at every queue once more (`take`)
//       if any: under `m_idleLock`, bump        if it found nothing: under `m_idleLock`, wait until
//       `m_signals`, then notify                `m_signals` differs from the one noted
//
//   Either the sleeper's last look finds the item, or the pusher sees the sleeper and bumps
//   `m_signals`, which the wait tests before it blocks, so a notify that comes before the wait still
//   counts.

// Who may take an item queued with `push`, and when idle threads are woken for it.
enum class handOut : unsigned char {
    whenMore,   // any thread; idle ones are woken once the caller has more queued than it takes next
    now,        // any thread; an idle one is woken at once, even for the item the caller would take next
    ownerOnly,  // the calling thread alone, when only it can reach what the item names; nobody is woken
};

template <typename Item>
class workStealing {
    static constexpr std::chrono::microseconds k_lookBeforeSleeping{50};

public:
    // `threads` queues, of which the first `first` get a thread when work comes (all of them when 0);
    // the rest wait for `startAll`.
    explicit workStealing(std::size_t threads, std::size_t first = 0)
        : m_queues(threads), m_first(first == 0 ? threads : std::min(first, threads)) {}

    std::size_t threads() const { return m_queues.size(); }

    // Start the threads held back, and any not started yet; from within an item only. Once all run, it does
    // nothing.
    void startAll() {
        m_started.store(true, std::memory_order_relaxed);
        startHelpers(m_queues.size());
    }

    // Queue `item` for `self`, the index of the calling thread, as `how` says. Unless `how` says so,
    // no idle thread is woken for the only item its owner takes next anyway: on a narrow tree that
    // costs more than it gains.
    void push(std::size_t self, Item item, handOut how = handOut::whenMore) {
        const bool ownerOnly = how == handOut::ownerOnly;
        m_outstanding.fetch_add(1, std::memory_order_seq_cst);
        std::size_t queued = 0;
        {
            queue& own = m_queues[self];
            const std::lock_guard<std::mutex> held(own.Lock);
            try {
                (ownerOnly ? own.OwnerOnly : own.Items).push_back(entry{std::move(item), own.Queued});
            } catch (const std::bad_alloc&) {
                m_outstanding.fetch_sub(1, std::memory_order_seq_cst);
                throw;
            }
            ++own.Queued;
            queued = own.Items.size();
            own.Shared.store(queued, std::memory_order_seq_cst);
        }
        if (!ownerOnly) {
            wake(how == handOut::now ? queued : queued - 1);
        }
    }

    // Queue all of `items` for `self` in their order, as `push` does one; `items` is left empty, or,
    // when an allocation fails, holding those not queued.
    void push(std::size_t self, std::vector<Item>& items, handOut how = handOut::whenMore) {
        const bool ownerOnly = how == handOut::ownerOnly;
        if (items.empty()) {
            return;
        }
        std::size_t queued = 0;
        std::size_t pushed = 0;
        {
            queue& own = m_queues[self];
            const std::lock_guard<std::mutex> held(own.Lock);
            std::deque<entry>& into = ownerOnly ? own.OwnerOnly : own.Items;
            try {
                for (; pushed < items.size(); ++pushed) {
                    into.push_back(entry{std::move(items[pushed]), own.Queued});
                    ++own.Queued;
                }
            } catch (const std::bad_alloc&) {
                m_outstanding.fetch_add(pushed, std::memory_order_seq_cst);
                own.Shared.store(own.Items.size(), std::memory_order_seq_cst);
                items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(pushed) + 1);
                throw;
            }
            m_outstanding.fetch_add(pushed, std::memory_order_seq_cst);
            queued = own.Items.size();
            own.Shared.store(queued, std::memory_order_seq_cst);
        }
        items.clear();
        if (!ownerOnly) {
            wake(how == handOut::now ? queued : queued - 1);
        }
    }

    // Let any thread take the newest items `self` queued for itself alone, as long as `shared(item)`
    // holds for them, as if they had been queued for all in the first place.
    template <typename Predicate>
    void share(std::size_t self, Predicate shared) {
        std::size_t queued = 0;
        {
            queue& own = m_queues[self];
            const std::lock_guard<std::mutex> held(own.Lock);
            auto first = own.OwnerOnly.end();
            while (first != own.OwnerOnly.begin() && shared(std::prev(first)->Value)) {
                --first;
            }
            if (first == own.OwnerOnly.end()) {
                return;
            }
            // Items queued for all keep the order they were queued in, which is the owner's order too.
            const auto after = [](std::uint64_t order, const entry& other) { return order < other.Order; };
            std::ptrdiff_t moved = 0;
            try {
                for (auto at = first; at != own.OwnerOnly.end(); ++at, ++moved) {
                    const auto place = std::upper_bound(own.Items.begin(), own.Items.end(), at->Order, after);
                    own.Items.insert(place, std::move(*at));
                }
            } catch (const std::bad_alloc&) {
                own.OwnerOnly.erase(first, first + moved);
                own.Shared.store(own.Items.size(), std::memory_order_seq_cst);
                throw;
            }
            own.OwnerOnly.erase(first, own.OwnerOnly.end());
            queued = own.Items.size();
            own.Shared.store(queued, std::memory_order_seq_cst);
        }
        wake(queued);
    }

    // Run `work(self, item)` on `threads()` threads, the calling one as thread 0, until all is done;
    // once per object. `tick` runs on thread 0 now and then, also while it has nothing to do. Neither
    // may throw.
    // The helpers, up to the first threads the object was made with, start the first time an item is queued
    // for another thread while no thread is idle to take it, all of them at once, by the thread that queued it: a
    // thread start takes a tenth of a millisecond, and those started first take the items meanwhile. A narrow tree,
    // whose every folder holds one subfolder at most, never queues an item for another thread, so it is walked by one
    // thread just as on one CPU.
    template <typename Work>
    void run(Work work, const std::function<void()>& tick) {
        m_helpers.reserve(m_queues.size() - 1);
        m_helperBody = [this, &work](std::size_t self) { serve(self, work, nullptr); };
        m_started.store(m_first == 1, std::memory_order_relaxed);
        serve(0, work, &tick);
        // Helpers start only from within an item, so none starts once the run has ended.
        const std::lock_guard<std::mutex> held(m_helpersLock);
        for (helperThread& helper : m_helpers) {
            helper.join();
        }
        m_helpers.clear();
        m_helperBody = nullptr;
        m_started.store(true, std::memory_order_relaxed);
    }

private:
    // Wake up to `wanted` idle threads, or start the helpers when none is idle.
    void wake(std::size_t wanted) {
        if (wanted == 0) {
            return;
        }
        const std::size_t sleeping = m_sleepers.load(std::memory_order_seq_cst);
        if (sleeping > 0) {
            const std::lock_guard<std::mutex> held(m_idleLock);
            ++m_signals;
            if (wanted >= sleeping) {
                m_idle.notify_all();
            } else {
                for (; wanted > 0; --wanted) {
                    m_idle.notify_one();
                }
            }
        } else if (!m_started.load(std::memory_order_relaxed) && !m_started.exchange(true)) {
            startHelpers(m_first);
        }
    }

    // Start helpers until `threads` threads run, the calling one included.
    void startHelpers(std::size_t threads) {
        const std::lock_guard<std::mutex> held(m_helpersLock);
        while (m_helperBody && m_helpers.size() + 1 < threads) {
            const std::size_t self = m_helpers.size() + 1;
            // Without a thread a queue stays empty, so the run goes on with the threads it got.
            try {
                m_helpers.emplace_back(m_helperBody, self);
            } catch (const std::system_error&) {
                return;
            } catch (const std::bad_alloc&) {
                return;
            }
        }
    }

    struct entry {
        Item Value;
        std::uint64_t Order = 0;
    };

    // `Items` any thread may take and `OwnerOnly` its owner alone, both oldest first, under `Lock`.
    // `Shared` is the size of `Items` as last set under the lock, so that an idle thread passes an
    // empty queue by.
    struct alignas(64) queue {
        std::mutex Lock;
        std::deque<entry> Items;
        std::deque<entry> OwnerOnly;
        std::uint64_t Queued = 0;
        std::atomic<std::size_t> Shared{0};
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
        queue& own = m_queues[self];
        {
            const std::lock_guard<std::mutex> held(own.Lock);
            const bool any = !own.Items.empty();
            if (any || !own.OwnerOnly.empty()) {
                std::deque<entry>& newest =
                    !any || (!own.OwnerOnly.empty() && own.OwnerOnly.back().Order > own.Items.back().Order)
                        ? own.OwnerOnly
                        : own.Items;
                std::optional<Item> item(std::move(newest.back().Value));
                newest.pop_back();
                own.Shared.store(own.Items.size(), std::memory_order_seq_cst);
                return item;
            }
        }
        return steal(self);
    }

    // The oldest item of another thread that any thread may take, if there is one.
    std::optional<Item> steal(std::size_t self) {
        for (std::size_t step = 1; step < m_queues.size(); ++step) {
            queue& other = m_queues[(self + step) % m_queues.size()];
            // A push after this look is seen by the look the caller takes once it counts as a sleeper.
            if (other.Shared.load(std::memory_order_seq_cst) == 0) {
                continue;
            }
            const std::lock_guard<std::mutex> held(other.Lock);
            if (other.Items.empty()) {
                continue;
            }
            std::optional<Item> item(std::move(other.Items.front().Value));
            other.Items.pop_front();
            other.Shared.store(other.Items.size(), std::memory_order_seq_cst);
            return item;
        }
        return std::nullopt;
    }

    // Look at the queues for a moment before going to sleep: where items are small, one is usually
    // queued within microseconds, and going to sleep and being woken costs more than the item.
    std::optional<Item> lookAWhile(std::size_t self) {
        const auto until = std::chrono::steady_clock::now() + k_lookBeforeSleeping;
        do {
            for (int pause = 0; pause < 64; ++pause) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#else
                std::this_thread::yield();
#endif
            }
            if (m_outstanding.load(std::memory_order_relaxed) == 0) {
                return std::nullopt;
            }
            for (const queue& other : m_queues) {
                if (other.Shared.load(std::memory_order_relaxed) > 0) {
                    if (std::optional<Item> item = take(self)) {
                        return item;
                    }
                    break;
                }
            }
        } while (std::chrono::steady_clock::now() < until);
        return std::nullopt;
    }

    std::optional<Item> next(std::size_t self, const std::function<void()>* tick) {
        for (;;) {
            if (std::optional<Item> item = take(self)) {
                return item;
            }
            if (std::optional<Item> item = lookAWhile(self)) {
                return item;
            }
            std::unique_lock<std::mutex> held(m_idleLock);
            if (m_done) {
                return std::nullopt;
            }
            m_sleepers.fetch_add(1, std::memory_order_seq_cst);
            const std::uint64_t seen = m_signals;
            held.unlock();
            // A push after this look sees the sleeper and signals; see the contract above.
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
    std::size_t m_first;
    std::mutex m_helpersLock;
    std::vector<helperThread> m_helpers;
    std::function<void(std::size_t)> m_helperBody;
    std::atomic<bool> m_started{true};
    std::atomic<std::size_t> m_outstanding{0};
    std::atomic<std::size_t> m_sleepers{0};
    std::mutex m_idleLock;
    std::condition_variable m_idle;
    std::uint64_t m_signals = 0;
    bool m_done = false;
};

}  // namespace kelvora
