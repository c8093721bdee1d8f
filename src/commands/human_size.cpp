/*
 * Formats a byte count by scaling it down by 1024 until it is below 1024 or the units run out.
 */
#include "commands/human_size.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace kelvora {
namespace {

constexpr double k_reciprocal = 1.0 / 1024.0;
constexpr std::array<std::string_view, 5> k_units{"KB", "MB", "GB", "TB", "PB"};

}  // namespace

std::string humanSize(std::int64_t bytes) {
    if (bytes < 1024) {
        return std::to_string(bytes) + " B";
    }
    double value = static_cast<double>(bytes) * k_reciprocal;
    std::size_t unit = 0;
    // 1536 stops at 1.5 KB and 1048576 takes one more step to 1.0 MB; from PB on the number just
    // grows.
    while (value >= 1024.0 && unit + 1 < k_units.size()) {
        value *= k_reciprocal;
        ++unit;
    }
    std::array<char, 48> text{};
    const int length = std::snprintf(text.data(), text.size(), "%.1f %s", value, k_units[unit].data());
    return std::string(text.data(), static_cast<std::size_t>(length));
}

}  // namespace kelvora
