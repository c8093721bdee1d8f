#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora {

// A JSON text rewritten so that the JSON library takes everything the JSON grammar allows: numbers beyond
// the range of a double become small ones of the same kind (integer or with a fraction or exponent), and
// inside strings, lone surrogate escapes and bytes that are not valid UTF-8 become U+FFFD.
struct relaxedJSON {
    std::string Text;

    // One rewritten stretch: where it lies in the rewritten text and in the original.
    struct rewrite {
        std::size_t From;
        std::size_t To;
        std::size_t OriginalFrom;
        std::size_t OriginalTo;
    };
    std::vector<rewrite> Rewrites;

    // The offset in the original text of the byte at `at` in the rewritten one.
    std::size_t originalOffset(std::size_t at) const;
};

relaxedJSON relaxJSON(std::string_view text);

}  // namespace kelvora
