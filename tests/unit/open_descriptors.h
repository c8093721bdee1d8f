#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdlib>
#include <set>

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

}  // namespace kelvora
