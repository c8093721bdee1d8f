#pragma once

#include <csignal>
#include <cstddef>
#include <span>
#include <vector>

// What the signal handlers of the terminal code share; each calls only async-signal-safe functions.
namespace kelvora {

// The signals a handler can catch whose default action ends the process, the real-time ones included.
std::span<const int> endingSignals();

// The signals a handler can catch whose default action stops the process.
inline constexpr int k_stoppingSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Have `handler` catch `signalNumber` if its action is the default one; an ignored signal and someone else's
// handler stay. The handler runs with every other signal held back, so that no handler of the terminal code runs
// inside another, and interrupted calls are restarted. The action before is kept in `previous` when given; tells
// whether the handler was put in place.
bool catchDefault(int signalNumber, void (*handler)(int), struct sigaction* previous = nullptr);

// A signal that catchTerminalSignals caught, with the action it had before.
struct caughtSignal {
    int SignalNumber = 0;
    struct sigaction Previous {};
};

// Have `end` catch each signal of endingSignals() and `stop` each of k_stoppingSignals, as catchDefault does; the
// ones put in place are added to `caught`, when given, so that their actions before can be put back.
void catchTerminalSignals(void (*end)(int), void (*stop)(int), std::vector<caughtSignal>* caught = nullptr);

// Write all `length` bytes of `data` to `descriptor`, stopping at the first failure.
void writeFromHandler(int descriptor, const char* data, std::size_t length);

// Tell whether the process may draw on or change the terminal at `descriptor`: it is in the terminal's foreground,
// or the terminal is not the process's controlling one, so that no job control applies. Keeps errno.
bool mayUseTerminal(int descriptor);

// End the process as `signalNumber` ends it by default: the default action is put back and the signal raised.
void endAsByDefault(int signalNumber);

// Stop the process as `signalNumber` (one of k_stoppingSignals) stops it by default, from that signal's handler,
// and return once it is resumed, with the handler in place again.
void stopAsByDefault(int signalNumber);

}  // namespace kelvora
