#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvora {

// Append `text` to `out` as a JSON string. Quote, backslash and the short control escapes are written as such,
// other C0 controls and < > & U+2028 U+2029 as \u escapes, so that the text is safe inside HTML and JavaScript
// too; each byte that is not part of valid UTF-8 becomes U+FFFD.
void appendJSONString(std::string& out, std::string_view text);

// One JSON object written a member a line, each indented by two blanks, in the order the members are added.
class jsonObjectWriter {
public:
    // Add the member `name` with a string value.
    void add(std::string_view name, std::string_view text);

    // Add the member `name` with an integer value.
    void add(std::string_view name, std::int64_t number);

    // The object's text, ending in a line break.
    std::string finish() &&;

private:
    void startMember(std::string_view name);

    std::string m_text = "{\n";
    std::size_t m_members = 0;
};

}  // namespace kelvora
