#include "base/signals_posix.h"

#include <unistd.h>

#include <csignal>

namespace kelvora {
namespace {

void restoreDefault(int signalNumber, struct sigaction* previous) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signalNumber, &fallback, previous);
}

}  // namespace

void writeFromHandler(int descriptor, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t written = write(descriptor, data, length);
        if (written <= 0) {
            return;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

void endAsByDefault(int signalNumber) {
    restoreDefault(signalNumber, nullptr);
    raise(signalNumber);
}

void stopAsByDefault(int signalNumber) {
    struct sigaction handler {};
    restoreDefault(signalNumber, &handler);
    raise(signalNumber);
    sigset_t pending{};
    sigemptyset(&pending);
    sigaddset(&pending, signalNumber);
    // The signal is blocked while its handler runs: unblocking it lets the stop happen, here, until resumed.
    sigprocmask(SIG_UNBLOCK, &pending, nullptr);
    sigprocmask(SIG_BLOCK, &pending, nullptr);
    sigaction(signalNumber, &handler, nullptr);
}

}  // namespace kelvora
