/*
 * Turns a UTC instant into text by splitting it into a calendar date and a time of day and joining
 * the zero-padded pieces.
 */
#include "commands/pair_time.h"

#include <array>
#include <cstdio>

namespace kelvora {
namespace {

std::string twoDigits(unsigned value) {
    return {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

}  // namespace

std::string formatPairedAt(std::chrono::sys_time<std::chrono::microseconds> when) {
    using namespace std::chrono;
    // floor rounds towards the past even before 1970, so the time of day is never negative: -0.5 s
    // becomes -1 s, which is 23:59:59 on 1969-12-31.
    const auto seconds = floor<std::chrono::seconds>(when);
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss clock{seconds - day};
    std::array<char, 8> year{};
    std::snprintf(year.data(), year.size(), "%04d", static_cast<int>(date.year()));
    return std::string(year.data()) + "-" + twoDigits(static_cast<unsigned>(date.month())) + "-" +
           twoDigits(static_cast<unsigned>(date.day())) + "T" +
           twoDigits(static_cast<unsigned>(clock.hours().count())) + ":" +
           twoDigits(static_cast<unsigned>(clock.minutes().count())) + ":" +
           twoDigits(static_cast<unsigned>(clock.seconds().count())) + "Z";
}

}  // namespace kelvora
