// API-key trimming: a substring of the input, idempotent, and exactly the White_Space removed at both ends.

#include "base/text.h"
#include "fuzz_checks.h"

namespace {

using fuzzing::check;

// Checks trimSpace by locating its result inside the input and walking the input's UTF-8 units
// around it. Units outside the result must be white space, and those at its two ends must not be.
// A byte that is not valid UTF-8 has no code point, so it counts as content and has to be kept.
bool isSpaceUnit(const fuzzing::utf8Unit& unit) { return unit.Codepoint && fuzzing::isWhiteSpace(*unit.Codepoint); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzzing::asText(data, size);
    const std::string_view trimmed = kelvora::trimSpace(input);

    if (trimmed.empty()) {
        for (const fuzzing::utf8Unit& unit : fuzzing::decodeUnits(input)) {
            check(isSpaceUnit(unit), "an empty result from text that is not all white space");
        }
        return 0;
    }
    // Positions are derived from pointers, so the result must be a view into the input and not a
    // copy.
    check(trimmed.data() >= input.data() && trimmed.data() + trimmed.size() <= input.data() + input.size(),
          "result is not a substring of the input");
    const auto from = static_cast<std::size_t>(trimmed.data() - input.data());
    const std::size_t to = from + trimmed.size();

    bool startsOnBoundary = false;
    bool endsOnBoundary = false;
    for (const fuzzing::utf8Unit& unit : fuzzing::decodeUnits(input)) {
        const std::size_t end = unit.Offset + unit.Length;
        startsOnBoundary = startsOnBoundary || unit.Offset == from;
        endsOnBoundary = endsOnBoundary || end == to;
        // A unit that straddles a cut meets neither condition; the boundary flags catch it. For "
        // a ", from is 1 and to is 2, so units 0 and 2 count as removed.
        if (end <= from || unit.Offset >= to) {
            check(isSpaceUnit(unit), "something other than white space was removed");
        }
        if (unit.Offset == from) {
            check(!isSpaceUnit(unit), "result starts with white space");
        }
        if (end == to) {
            check(!isSpaceUnit(unit), "result ends with white space");
        }
    }
    check(startsOnBoundary && endsOnBoundary, "result cuts a character in two");

    const std::string_view again = kelvora::trimSpace(trimmed);
    check(again.data() == trimmed.data() && again.size() == trimmed.size(), "trimming twice changes the result");
    return 0;
}
