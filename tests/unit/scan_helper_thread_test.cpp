#include <gtest/gtest.h>

#include <sched.h>

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "scan/helper_thread.h"

namespace kelvora {
namespace {

std::string cpuList(const cpu_set_t& cpus) {
    std::string list;
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &cpus)) {
            if (!list.empty()) {
                list += ',';
            }
            list += std::to_string(cpu);
        }
    }
    return list;
}

// A helper starts away from its creator's CPU but then runs wherever its creator may: on all the process's CPUs, on
// a few of them, on one.
TEST(helperThread, mayRunOnEveryCpuItsCreatorMay) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<cpu_set_t> creatorCpus{all};
    cpu_set_t some;
    CPU_ZERO(&some);
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &some);
            if (CPU_COUNT(&some) == 1 || CPU_COUNT(&some) == 2) {
                creatorCpus.push_back(some);
            }
        }
    }
    for (const cpu_set_t& cpus : creatorCpus) {
        cpu_set_t helperCpus;
        CPU_ZERO(&helperCpus);
        std::thread creator([&] {
            ASSERT_EQ(sched_setaffinity(0, sizeof cpus, &cpus), 0);
            helperThread helper([&](std::size_t) { sched_getaffinity(0, sizeof helperCpus, &helperCpus); }, 1);
            helper.join();
        });
        creator.join();
        EXPECT_EQ(cpuList(helperCpus), cpuList(cpus));
    }
}

}  // namespace
}  // namespace kelvora
