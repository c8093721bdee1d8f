#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <thread>

#include "base/signals_posix.h"

namespace kelvora {
namespace {

// More than a pipe holds at once, so the write goes through in several pieces while the reader drains it.
TEST(writeFromHandler, writesEveryByteAcrossPartialWrites) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe(ends), 0);
    std::string sent(256 * 1024, '\0');
    for (std::size_t at = 0; at < sent.size(); ++at) {
        sent[at] = static_cast<char>('a' + at % 26);
    }
    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) {
            received.append(buffer, static_cast<std::size_t>(got));
        }
    });
    writeFromHandler(ends[1], sent.data(), sent.size());
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_EQ(received, sent);
}

TEST(writeFromHandler, stopsAtAFailedWrite) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe(ends), 0);
    close(ends[1]);
    writeFromHandler(ends[1], "lost", 4);
    char buffer[8];
    EXPECT_EQ(read(ends[0], buffer, sizeof buffer), 0);
    close(ends[0]);
}

TEST(endingSignals, holdsWhatEndsAProcessByDefaultAndNothingElse) {
    const auto listed = [](int number) { return std::ranges::count(endingSignals(), number) == 1; };
    for (const int number :
         {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGSEGV, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ,
          SIGVTALRM, SIGPROF, SIGSYS, static_cast<int>(SIGRTMIN), static_cast<int>(SIGRTMAX)}) {
        EXPECT_TRUE(listed(number)) << number;
    }
    // Ignored by default, stopping or continuing the process, or beyond any handler.
    for (const int number : {SIGCHLD, SIGURG, SIGWINCH, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU, SIGSTOP, SIGKILL}) {
        EXPECT_FALSE(listed(number)) << number;
    }
}

extern "C" void ignoreSignal(int /*signalNumber*/) {}

TEST(catchDefault, takesOnlyTheDefaultActionAndKeepsIt) {
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGUSR2, nullptr, &before), 0);
    ASSERT_EQ(before.sa_handler, SIG_DFL);
    struct sigaction previous {};
    EXPECT_TRUE(catchDefault(SIGUSR2, ignoreSignal, &previous));
    EXPECT_EQ(previous.sa_handler, SIG_DFL);
    struct sigaction now {};
    ASSERT_EQ(sigaction(SIGUSR2, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, ignoreSignal);
    EXPECT_EQ(sigismember(&now.sa_mask, SIGTERM), 1);
    // Someone's handler, or the signal ignored, stays as it is.
    EXPECT_FALSE(catchDefault(SIGUSR2, ignoreSignal));
    signal(SIGUSR2, SIG_IGN);
    EXPECT_FALSE(catchDefault(SIGUSR2, ignoreSignal));
    ASSERT_EQ(sigaction(SIGUSR2, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    sigaction(SIGUSR2, &before, nullptr);
}

}  // namespace
}  // namespace kelvora
