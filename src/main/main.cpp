#include <new>
#include <string>
#include <vector>

#include "main/dispatch.h"

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        return kelvora::run(args);
    } catch (const std::bad_alloc&) {
        return kelvora::reportOutOfMemory();
    }
}
