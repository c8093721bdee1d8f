#include <gtest/gtest.h>

#include <unistd.h>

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

}  // namespace
}  // namespace kelvora
