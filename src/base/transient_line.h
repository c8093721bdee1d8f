#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/service_wait.h"
#include "scan/folder_walk.h"
#include "scan/scan_tally.h"

namespace kelvora {

// A transient line on standard error, such as the progress of a scan or what a request waits for. It is shown only
// on a terminal and only while the program is in the terminal's foreground, fitted to the width the terminal has
// at each draw, and erased before any other output.
struct transientLine {
    bool Enabled = false;  // standard error is a terminal
    bool Plain = false;    // the terminal takes no control sequences: blanks overwrite the line instead
    bool Shown = false;
    std::string ShownText;
    std::size_t ShownWidth = 0;  // the columns ShownText takes
    std::int64_t StartedAt = 0;
    std::int64_t ShownAt = 0;
};

// Start timing a transient line; nothing is drawn yet.
transientLine startTransient();

// Tell whether the line may be drawn now: the task has run for half a second, and the line was not drawn in the
// last tenth of a second.
bool transientDue(const transientLine& line);

// Show `front`, plain ASCII, and after it `place`, text from outside already made safe for a terminal, in place of
// what the line showed before, as fitLine fits them to the terminal's width.
void drawTransient(transientLine& line, std::string_view front, std::string_view place = {});

// Take the line off the screen, if it is shown, leaving the cursor where the line began.
void eraseTransient(transientLine& line);

// Have Ctrl-C on the terminal say `note` on standard error, on a line of its own, before the program ends; an empty
// `note` says nothing again. The interrupted program still ends as Ctrl-C ends it.
void sayOnInterrupt(const transientLine& line, std::string_view note);

// What Ctrl-C says while a command works or waits, unless it has more to tell.
inline constexpr std::string_view k_interruptedNote = "Interrupted.";

// The columns `text`, valid UTF-8 without control characters, takes on a terminal.
std::size_t textColumns(std::string_view text);

// `front` and then " in " and `place`, in at most `columns` columns: whole when it fits; else with the start of
// `place` left out for "...", keeping its end, which names it best; else `front` alone, cut to the columns.
std::string fitLine(std::string_view front, std::string_view place, std::size_t columns);

// The transient progress line of a folder scan on a terminal, which names the folder scanned.
struct scanProgress : transientLine {
    std::string Folder;  // as a terminal may show it
};

// Start timing a scan of `folder`; the line is only ever shown when standard error is a terminal.
scanProgress startProgress(std::string_view folder);

// What the progress line says first: the counts so far.
std::string progressCounts(const scanTally& tally);

// Show the counts so far once the scan has run for a while, at most a few times a second.
void updateProgress(scanProgress& progress, const scanTally& tally);

// A watcher of a scan that shows its counts on `progress`; empty when the line is never shown.
scanWatcher watchScan(scanProgress& progress);

// Erase the progress line, if one is shown, so that other output starts on a clean line.
void clearProgress(scanProgress& progress);

// A watcher for a request to the service that shows on `line` what the request waits for and for how long;
// `keySaved` adds that the API key is saved already. Empty when the line is never shown.
waitWatcher showWaiting(transientLine& line, bool keySaved);

// What the waiting line says for `wait` once the attempt has waited `seconds`.
std::string waitingText(const serviceWait& wait, bool keySaved, std::int64_t seconds);

// Tell whether standard error is a terminal.
bool standardErrorIsTerminal();

// Tell whether the terminal on standard error takes the control sequences that erase a line.
bool terminalTakesControls();

// The terminal on standard error as it is at this moment.
struct terminalView {
    bool Foreground = true;  // the program may draw: it is in the terminal's foreground process group
    std::size_t Width = 0;   // columns, 0 when unknown
};
terminalView viewTerminal();

// Write `bytes` (possibly none) to standard error at once; `shownWidth`, the columns of the transient line on the
// screen afterwards (0 for none), is what a signal that ends or stops the program erases first.
void writeTransient(std::string_view bytes, std::size_t shownWidth, bool plain);

// Keep `text` to write on standard error when Ctrl-C ends the program, after a shown line is erased.
void keepInterruptNote(std::string_view text);

// Tell whether a suspend (Ctrl-Z) took the shown line off the screen since the last call.
bool takeLostLine();

}  // namespace kelvora
