// humanSize over the whole int64 range: exact below 1024, otherwise at most 9 characters in the right unit.

#include <array>
#include <cmath>
#include <cstring>

#include "commands/human_size.h"
#include "fuzz_checks.h"

namespace {

using fuzzing::check;

// Checks humanSize by reading its text back and comparing it with the byte count. Counts below
// 1024 must match an exact string in the entry point; larger ones come here, where the layout is
// checked first, then the unit, then the value. The later steps rely on the earlier ones, since
// the number is parsed and scaled only once its form and unit are known to be good.
void checkScaled(std::int64_t bytes, const std::string& text) {
    check(text.size() <= 9, "longer than 9 characters");
    const std::size_t blank = text.find(' ');
    check(blank != std::string::npos && blank + 3 == text.size(), "not a number, a blank and a two-letter unit");
    const std::string_view number = std::string_view(text).substr(0, blank);
    check(number.size() >= 3 && number[number.size() - 2] == '.', "not exactly one digit after the point");
    for (std::size_t i = 0; i < number.size(); ++i) {
        check(i == number.size() - 2 || (number[i] >= '0' && number[i] <= '9'), "not a plain decimal number");
    }
    check(number.size() == 3 || number.front() != '0', "leading zero");

    constexpr std::array<std::string_view, 5> k_units{"KB", "MB", "GB", "TB", "PB"};
    std::size_t unit = k_units.size();
    for (std::size_t i = 0; i < k_units.size(); ++i) {
        if (std::string_view(text).substr(blank + 1) == k_units[i]) {
            unit = i;
        }
    }
    check(unit < k_units.size(), "unknown unit");

    const long double shown = std::strtold(std::string(number).c_str(), nullptr);
    // Index 0 (KB) gives 2^10 and index 4 (PB) gives 2^50.
    const long double scale = std::ldexp(1.0L, 10 * static_cast<int>(unit + 1));
    const long double exact = static_cast<long double>(bytes) / scale;
    // Half a digit of rounding, plus the precision a double keeps of the count.
    check(std::fabs(shown - exact) <= 0.05L + exact * 1e-15L, "value does not match the count");
    check(shown >= 1.0L, "a larger unit than the count reaches");
    // 1024.0 is allowed because rounding can reach it: 1048575 bytes is 1023.999 KB, shown as
    // "1024.0 KB". PB has no larger unit to move to.
    check(unit == k_units.size() - 1 || shown <= 1024.0L, "a smaller unit than the count needs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::int64_t bytes = 0;
    std::memcpy(&bytes, data, std::min(size, sizeof bytes));
    const std::string text = kelvora::humanSize(bytes);
    // Negative counts take this branch too, so -2048 must read "-2048 B".
    if (bytes < 1024) {
        check(text == std::to_string(bytes) + " B", "a count below 1024 is not written as \"%d B\"");
    } else {
        checkScaled(bytes, text);
    }
    return 0;
}
