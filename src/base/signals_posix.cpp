/*
 * Puts handlers on the signals that end or stop the process by default, and gives those handlers
 * what they need to write, check the terminal and let the default action happen after all.
 * catchTerminalSignals takes both lists through catchDefault, which changes only signals still at
 * their default. A handler can then finish with endAsByDefault or stopAsByDefault, which put the
 * default action back before raising the signal again.
 */
#include "base/signals_posix.h"

#include <unistd.h>

#include <array>
#include <cerrno>

namespace kelvora {
namespace {

// SIGKILL is left out because no handler can catch it.
constexpr std::array k_fixedEndingSignals{
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS, SIGFPE,    SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGIO,  SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// Room for the real-time signals as well, whose range the C library decides at run time.
constexpr std::size_t k_signalRoom = 128;

struct signalList {
    std::array<int, k_signalRoom> Numbers{};
    std::size_t Count = 0;
};

signalList listEndingSignals() {
    signalList list;
    for (const int number : k_fixedEndingSignals) {
        list.Numbers[list.Count++] = number;
    }
#ifdef SIGRTMIN
    // The check on Count drops signals beyond the room instead of writing past the array.
    for (int number = SIGRTMIN; number <= SIGRTMAX && list.Count < list.Numbers.size(); ++number) {
        list.Numbers[list.Count++] = number;
    }
#endif
    return list;
}

void restoreDefault(int signalNumber, struct sigaction* previous) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signalNumber, &fallback, previous);
}

}  // namespace

std::span<const int> endingSignals() {
    // Built on the first call and kept until the process ends, so the returned span stays valid.
    static const signalList list = listEndingSignals();
    return {list.Numbers.data(), list.Count};
}

bool catchDefault(int signalNumber, void (*handler)(int), struct sigaction* previous) {
    struct sigaction before {};
    // With SA_SIGINFO set the handler is held in sa_sigaction, so the flag is tested before
    // sa_handler is compared.
    if (sigaction(signalNumber, nullptr, &before) != 0 || (before.sa_flags & SA_SIGINFO) != 0 ||
        before.sa_handler != SIG_DFL) {
        return false;
    }
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigfillset(&action.sa_mask);
    if (sigaction(signalNumber, &action, nullptr) != 0) {
        return false;
    }
    // Written only on success: a failed call leaves the caller's struct as it was.
    if (previous != nullptr) {
        *previous = before;
    }
    return true;
}

void catchTerminalSignals(void (*end)(int), void (*stop)(int), std::vector<caughtSignal>* caught) {
    const auto catchOne = [caught](int signalNumber, void (*handler)(int)) {
        caughtSignal entry{signalNumber, {}};
        if (catchDefault(signalNumber, handler, &entry.Previous) && caught != nullptr) {
            caught->push_back(entry);
        }
    };
    for (const int signalNumber : endingSignals()) {
        catchOne(signalNumber, end);
    }
    for (const int signalNumber : k_stoppingSignals) {
        catchOne(signalNumber, stop);
    }
}

void writeFromHandler(int descriptor, const char* data, std::size_t length) {
    while (length > 0) {
        // write may take only part of the data, so the loop goes on from where it stopped.
        const ssize_t written = write(descriptor, data, length);
        if (written <= 0) {
            return;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

bool mayUseTerminal(int descriptor) {
    // tcgetpgrp may change errno, which the code interrupted by a handler may be about to read.
    const int savedErrno = errno;
    const pid_t front = tcgetpgrp(descriptor);
    const bool may = front == getpgrp() || (front == -1 && errno == ENOTTY);
    errno = savedErrno;
    return may;
}

void endAsByDefault(int signalNumber) {
    // Called from the signal's own handler, the raised signal is blocked and stays pending; the
    // process ends once the handler returns.
    restoreDefault(signalNumber, nullptr);
    raise(signalNumber);
}

void stopAsByDefault(int signalNumber) {
    struct sigaction handler {};
    // The handler is saved with its mask and flags, so that the last step can put back exactly the
    // same action.
    restoreDefault(signalNumber, &handler);
    raise(signalNumber);
    // The set holds this one signal, so the others stay held back throughout.
    sigset_t pending{};
    sigemptyset(&pending);
    sigaddset(&pending, signalNumber);
    // The signal is blocked while its handler runs: unblocking it lets the stop happen, here, until resumed.
    sigprocmask(SIG_UNBLOCK, &pending, nullptr);
    // Blocked again before the handler is put back, so that another such signal cannot start it
    // inside itself.
    sigprocmask(SIG_BLOCK, &pending, nullptr);
    sigaction(signalNumber, &handler, nullptr);
}

}  // namespace kelvora
