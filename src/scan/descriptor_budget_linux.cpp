#include "scan/descriptor_budget_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

namespace kelvora {
namespace {

// Descriptors left to the rest of the process, the standard streams aside, where the limit has room.
constexpr std::size_t k_descriptorsKeptFree = 10;
// Where the system allows no more than the soft limit says, as with no limit at all.
constexpr rlim_t k_mostDescriptors = 1 << 20;
// Descriptors asked about by one poll where the open ones cannot be listed.
constexpr std::size_t k_descriptorsPolledAtOnce = 1024;

// The descriptors below `limit` in use, as /proc lists them; none where it cannot be listed.
std::optional<std::size_t> listedInUse(rlim_t limit) {
    const int listing = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        // With no descriptor left, none is free; anything else leaves it to poll.
        return errno == EMFILE ? std::optional<std::size_t>(static_cast<std::size_t>(limit)) : std::nullopt;
    }
    std::size_t inUse = 0;
    alignas(dirent64) char buffer[4096];
    for (;;) {
        const ssize_t got = getdents64(listing, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            close(listing);
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        for (ssize_t at = 0; at < got;) {
            unsigned short recordLength = 0;
            std::memcpy(&recordLength, buffer + at + offsetof(dirent64, d_reclen), sizeof recordLength);
            const char* name = buffer + at + offsetof(dirent64, d_name);
            at += recordLength;
            int number = -1;
            const char* end = name + std::strlen(name);
            if (std::from_chars(name, end, number).ptr == end && number != listing && number >= 0 &&
                static_cast<rlim_t>(number) < limit) {
                ++inUse;
            }
        }
    }
    close(listing);
    return inUse;
}

// The descriptors below `limit` in use, asked of poll a slice at a time.
std::size_t polledInUse(rlim_t limit) {
    std::vector<pollfd> slice;
    std::size_t inUse = 0;
    for (rlim_t first = 0; first < limit; first += k_descriptorsPolledAtOnce) {
        slice.resize(static_cast<std::size_t>(std::min<rlim_t>(k_descriptorsPolledAtOnce, limit - first)));
        for (std::size_t at = 0; at < slice.size(); ++at) {
            slice[at] = pollfd{static_cast<int>(first + at), 0, 0};
        }
        if (poll(slice.data(), slice.size(), 0) < 0) {
            // Nothing known: take the slice as in use, so that the budget asks for less rather than more.
            inUse += slice.size();
            continue;
        }
        inUse += static_cast<std::size_t>(
            std::count_if(slice.begin(), slice.end(), [](const pollfd& one) { return (one.revents & POLLNVAL) == 0; }));
    }
    return inUse;
}

}  // namespace

descriptorBudget budgetFor(std::size_t free, std::size_t threads) {
    const std::size_t usable = free - std::min(k_descriptorsKeptFree, free / 4);
    descriptorBudget budget;
    // The root and a thread's three; with less, one thread keeps two and looks before it drops `Above`.
    if (usable < 4) {
        budget.PerThread = 2;
        return budget;
    }
    const std::size_t affordable = usable - 1;
    // Threads only steal from open links, so at least half the descriptors go to links.
    budget.Threads = std::clamp<std::size_t>(affordable / 6, 1, std::max<std::size_t>(threads, 1));
    budget.Links = affordable - budget.PerThread * budget.Threads;
    budget.SharedListings = budget.Threads > 1 ? std::min(budget.Threads, budget.Links / 4) : 0;
    return budget;
}

std::size_t freeDescriptors() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    const rlim_t highest = limit.rlim_cur == RLIM_INFINITY ? k_mostDescriptors : limit.rlim_cur;
    const std::optional<std::size_t> listed = listedInUse(highest);
    const std::size_t inUse = listed ? *listed : polledInUse(highest);
    return inUse < highest ? static_cast<std::size_t>(highest) - inUse : 0;
}

}  // namespace kelvora
