#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <set>
#include <vector>

namespace kelvora {

// The descriptor numbers in use now.
inline std::set<int> openDescriptors() {
    std::set<int> open;
    DIR* listing = opendir("/proc/self/fd");
    EXPECT_NE(listing, nullptr);
    while (const dirent* entry = readdir(listing)) {
        if (entry->d_name[0] != '.') {
            open.insert(std::atoi(entry->d_name));
        }
    }
    open.erase(dirfd(listing));
    closedir(listing);
    return open;
}

// The soft open-file limit that leaves exactly `spare` descriptors free to open.
inline rlim_t limitLeaving(std::size_t spare) {
    const std::set<int> open = openDescriptors();
    rlim_t limit = 0;
    for (std::size_t free = 0; free < spare; ++limit) {
        if (!open.contains(static_cast<int>(limit))) {
            ++free;
        }
    }
    return limit;
}

// Descriptors held open for a test's length, as a process inherits them from its parent.
class heldDescriptors {
public:
    explicit heldDescriptors(int count) {
        for (; count > 0; --count) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            EXPECT_GE(fd, 0);
            m_held.push_back(fd);
        }
    }
    ~heldDescriptors() {
        for (const int fd : m_held) {
            ::close(fd);
        }
    }
    heldDescriptors(const heldDescriptors&) = delete;
    heldDescriptors& operator=(const heldDescriptors&) = delete;

private:
    std::vector<int> m_held;
};

}  // namespace kelvora
