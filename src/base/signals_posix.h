#pragma once

#include <cstddef>

// What the signal handlers of the terminal code share; each calls only async-signal-safe functions.
namespace kelvora {

// Write all `length` bytes of `data` to `descriptor`, stopping at the first failure.
void writeFromHandler(int descriptor, const char* data, std::size_t length);

// End the process as `signalNumber` ends it by default: the default action is put back and the signal raised.
void endAsByDefault(int signalNumber);

// Stop the process as `signalNumber` (SIGTSTP) stops it by default, from that signal's handler, and return once it
// is resumed, with the handler in place again.
void stopAsByDefault(int signalNumber);

}  // namespace kelvora
