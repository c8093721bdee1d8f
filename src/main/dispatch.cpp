#include "main/dispatch.h"

#include <array>
#include <cstdio>
#include <new>
#include <string_view>

#include "base/build_values.h"
#include "base/console.h"
#include "base/standard_streams.h"
#include "commands/logout.h"
#include "commands/pair.h"
#include "commands/report_form.h"
#include "commands/status.h"
#include "commands/sync.h"
#include "main/quote.h"

namespace kelvora {
namespace {

constexpr int k_exitSuccess = 0;
constexpr int k_exitFailure = 1;
constexpr int k_exitUsage = 2;

// clang-format off
constexpr std::string_view k_helpAfterVersion =
    "\n"
    "\n"
    "Usage:\n"
    "  kelvora-sync <command> [options]\n"
    "\n"
    "Commands:\n"
    "  pair                  Pair this computer with a depot\n"
    "  status                Show pairing and synchronization status\n"
    "  sync [--dry-run] DIR  Scan a folder and preview synchronization\n"
    "  logout                Remove local pairing credentials\n"
    "  version               Print version information\n"
    "\n"
    "Options:\n"
    "  -h, --help            Show this help\n"
    "  -v, --version         Print version information\n"
    "\n"
    "Examples:\n"
    "  kelvora-sync pair\n"
    "  kelvora-sync sync --dry-run ~/Media\n";
// clang-format on

constexpr std::string_view k_usageHint = "Run 'kelvora-sync --help' for usage.";
constexpr std::string_view k_syncUsage = "Usage: kelvora-sync sync [--dry-run] <folder>";

struct command {
    std::string_view Word;
    int (*Handler)(std::span<const std::string> rest);
};

constexpr std::array k_commands{
    command{"pair", [](std::span<const std::string> rest) { return noArgs(rest, "pair", pair); }},
    command{"sync", runSync},
    command{"logout", [](std::span<const std::string> rest) { return noArgs(rest, "logout", logout); }},
    command{"status", runStatus},
};

bool isOneOf(std::string_view word, std::initializer_list<std::string_view> choices) {
    for (const std::string_view choice : choices) {
        if (word == choice) {
            return true;
        }
    }
    return false;
}

// A message may carry names and texts from outside the program; it keeps their bytes, and a terminal is shown
// them without controls.
int reportFailure(const error& failure) {
    printLine(stderr, "Error: " + outsideText(stderr, failure.Message));
    return k_exitFailure;
}

int refuseArguments(std::string_view name) {
    printLine(stderr, "Error: invalid arguments for " + quoted(name));
    printLine(stderr, k_usageHint);
    return k_exitUsage;
}

int exitStatusOf(const result<void>& outcome) { return outcome ? k_exitSuccess : reportFailure(outcome.error()); }

int dispatch(std::span<const std::string> args) {
    if (args.empty() || isOneOf(args.front(), {"--help", "-h", "help"})) {
        writeText(stdout, std::string("Kelvora Sync ").append(k_version).append(k_helpAfterVersion));
        return k_exitSuccess;
    }
    if (isOneOf(args.front(), {"--version", "-v", "version"})) {
        printLine(stdout,
                  std::string("kelvora-sync ").append(k_version).append(" (build ").append(k_buildDate).append(")"));
        return k_exitSuccess;
    }
    for (const command& entry : k_commands) {
        if (args.front() == entry.Word) {
            return entry.Handler(args.subspan(1));
        }
    }
    printLine(stderr, "Error: unknown command " + quoted(args.front()));
    printLine(stderr, k_usageHint);
    return k_exitUsage;
}

int dispatchAndFinish(std::span<const std::string> args) {
    const int status = dispatch(args);
    // A report that never reached standard output is a failure, whatever the command returned.
    if (auto written = finishOutput(stdout); !written && status == k_exitSuccess) {
        // A reader that went away ends the program without a word, as SIGPIPE does where there is one.
        if (written.error().Code == std::errc::broken_pipe) {
            return k_exitFailure;
        }
        return reportFailure(written.error());
    }
    return status;
}

}  // namespace

int run(std::span<const std::string> args) {
    reserveStandardStreams();
    // Memory can run out in any allocation of any command; by the time the failure arrives here, what the command
    // held is released again, and the command ends as any other failed one does.
    try {
        return dispatchAndFinish(args);
    } catch (const std::bad_alloc&) {
        return reportOutOfMemory();
    }
}

int reportOutOfMemory() {
    // A fixed text through the unbuffered standard error: reporting the failure needs no memory of its own.
    std::fputs("Error: out of memory\n", stderr);
    return k_exitFailure;
}

int noArgs(std::span<const std::string> rest, std::string_view name, commandBody body) {
    if (!rest.empty()) {
        return refuseArguments(name);
    }
    return exitStatusOf(body());
}

int runStatus(std::span<const std::string> rest) {
    for (const std::string& arg : rest) {
        if (arg != "--json") {
            return refuseArguments("status");
        }
    }
    return exitStatusOf(showStatus(rest.empty() ? reportForm::text : reportForm::json));
}

int runSync(std::span<const std::string> rest) {
    std::string_view folder;
    reportForm form = reportForm::text;
    for (const std::string& arg : rest) {
        if (arg == "--dry-run") {
            continue;
        }
        if (arg == "--json") {
            form = reportForm::json;
            continue;
        }
        if ((!arg.empty() && arg.front() == '-') || !folder.empty()) {
            printLine(stderr, "Error: invalid sync argument " + quoted(arg));
            printLine(stderr, k_syncUsage);
            return k_exitUsage;
        }
        folder = arg;
    }
    if (folder.empty()) {
        printLine(stderr, "Error: sync requires a folder path");
        printLine(stderr, k_syncUsage);
        return k_exitUsage;
    }
    return exitStatusOf(scanFolder(folder, form));
}

}  // namespace kelvora
