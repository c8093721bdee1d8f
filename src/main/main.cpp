#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "main/dispatch.h"

namespace {

// Throwing std::bad_alloc takes memory as well. The C++ runtime sets a reserve aside for it before main, but under
// an address-space limit that left the heap less room than that, the reserve is missing and the first allocation
// that fails aborts the process. Room of the reserve's size is asked for first, so that such a start ends as any
// other lack of memory does. (The reserve of libstdc++ 12 takes about 73 KiB.)
constexpr std::size_t k_exceptionRoomBytes = 96 * 1024;

bool heapHasRoom() {
    void* room = std::malloc(k_exceptionRoomBytes);
    if (room == nullptr) {
        return false;
    }
    // An allocation freed unused may be left out by the compiler; this one must be made.
    asm volatile("" : : "r"(room) : "memory");
    std::free(room);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!heapHasRoom()) {
        return kelvora::reportOutOfMemory();
    }
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        return kelvora::run(args);
    } catch (const std::bad_alloc&) {
        return kelvora::reportOutOfMemory();
    }
}
