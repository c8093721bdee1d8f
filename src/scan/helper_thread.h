#pragma once

#include <cerrno>
#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <thread>
#else
#include <pthread.h>
#include <sched.h>
#endif

namespace kelvora {

// A thread that runs `body(index)` on a stack of its own size, joined before it ends. The scan's items run no
// recursion, so a small stack serves them; with the system's default (8 MB each on Linux) a process whose address
// space is limited runs out of it long before the scan needs any.
// On Linux the thread starts on another CPU than the one its creator runs on, where the process may run on more than
// one, and then takes back every CPU its creator may use. Linux puts a process's first new thread on its creator's
// CPU, and one of the two then waits for the other's time slice: up to 4 ms of a scan that may take 17.
class helperThread {
public:
    static constexpr std::size_t k_stackBytes = 256 * 1024;

    // Throws std::system_error when no thread can start, std::bad_alloc without memory.
    helperThread(const std::function<void(std::size_t)>& body, std::size_t index);
    helperThread(helperThread&& other) noexcept;
    helperThread& operator=(helperThread&&) = delete;
    helperThread(const helperThread&) = delete;
    helperThread& operator=(const helperThread&) = delete;
    ~helperThread();

    void join();

private:
#ifdef _WIN32
    std::thread m_thread;
#else
    struct start {
        std::function<void(std::size_t)> Body;
        std::size_t Index;
        // The creator's CPUs, to take back once running elsewhere, when `Elsewhere`.
        cpu_set_t Allowed{};
        bool Elsewhere = false;
    };

    static void* run(void* argument) {
        const std::unique_ptr<start> what(static_cast<start*>(argument));
        if (what->Elsewhere) {
            sched_setaffinity(0, sizeof what->Allowed, &what->Allowed);
        }
        what->Body(what->Index);
        return nullptr;
    }

    // Narrows `attributes` to the CPUs of `allowed` but the calling thread's; false where there is no other.
    static bool startElsewhere(pthread_attr_t& attributes, cpu_set_t& allowed) {
        const int cpu = sched_getcpu();
        if (cpu < 0 || cpu >= CPU_SETSIZE || sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
            return false;
        }
        const auto here = static_cast<std::size_t>(cpu);
        if (CPU_COUNT(&allowed) < 2 || !CPU_ISSET(here, &allowed)) {
            return false;
        }
        cpu_set_t others = allowed;
        CPU_CLR(here, &others);
        return pthread_attr_setaffinity_np(&attributes, sizeof others, &others) == 0;
    }

    pthread_t m_thread{};
    bool m_joinable = false;
#endif
};

#ifdef _WIN32

inline helperThread::helperThread(const std::function<void(std::size_t)>& body, std::size_t index)
    : m_thread(body, index) {}

inline helperThread::helperThread(helperThread&& other) noexcept : m_thread(std::move(other.m_thread)) {}

inline helperThread::~helperThread() { join(); }

inline void helperThread::join() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

#else

inline helperThread::helperThread(const std::function<void(std::size_t)>& body, std::size_t index) {
    auto what = std::make_unique<start>(start{body, index});
    const auto create = [&](bool elsewhere) {
        pthread_attr_t attributes;
        int failed = pthread_attr_init(&attributes);
        if (failed == 0) {
            // Where the system wants more (a larger minimum), its default serves.
            pthread_attr_setstacksize(&attributes, k_stackBytes);
            what->Elsewhere = elsewhere && startElsewhere(attributes, what->Allowed);
            failed = pthread_create(&m_thread, &attributes, &helperThread::run, what.get());
            pthread_attr_destroy(&attributes);
        }
        return failed;
    };
    int failed = create(true);
    if (failed == EINVAL && what->Elsewhere) {
        // The other CPUs left the process's set meanwhile: any CPU serves.
        failed = create(false);
    }
    if (failed != 0) {
        throw std::system_error(failed, std::generic_category(), "start a scan thread");
    }
    // The thread owns it now.
    static_cast<void>(what.release());
    m_joinable = true;
}

inline helperThread::helperThread(helperThread&& other) noexcept
    : m_thread(other.m_thread), m_joinable(std::exchange(other.m_joinable, false)) {}

inline helperThread::~helperThread() { join(); }

inline void helperThread::join() {
    if (m_joinable) {
        pthread_join(m_thread, nullptr);
        m_joinable = false;
    }
}

#endif

}  // namespace kelvora
