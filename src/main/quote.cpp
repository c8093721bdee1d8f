/*
 * Turns arbitrary bytes into a double-quoted text for messages. The input is decoded one UTF-8
 * step at a time, and each step is either copied, given a backslash or written as an escape, so
 * malformed bytes show up as escapes instead of causing an error.
 */
#include "main/quote.h"

#include <utf8proc.h>

#include "base/text.h"

namespace kelvora {
namespace {

// The plain space is the one separator let through. Others, such as the no-break space, fall to
// the default with control, format and unassigned characters.
bool isPrintable(utf8proc_int32_t codepoint) {
    if (codepoint == ' ') {
        return true;
    }
    switch (utf8proc_category(codepoint)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_MC:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO:
        case UTF8PROC_CATEGORY_PC:
        case UTF8PROC_CATEGORY_PD:
        case UTF8PROC_CATEGORY_PS:
        case UTF8PROC_CATEGORY_PE:
        case UTF8PROC_CATEGORY_PI:
        case UTF8PROC_CATEGORY_PF:
        case UTF8PROC_CATEGORY_PO:
        case UTF8PROC_CATEGORY_SM:
        case UTF8PROC_CATEGORY_SC:
        case UTF8PROC_CATEGORY_SK:
        case UTF8PROC_CATEGORY_SO:
            return true;
        default:
            return false;
    }
}

void appendEscape(std::string& out, std::string_view prefix, std::uint32_t value, int width) {
    out += prefix;
    appendHex(out, value, width);
}

void appendEscaped(std::string& out, std::int32_t codepoint) {
    switch (codepoint) {
        case '\a':
            out += "\\a";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\v':
            out += "\\v";
            return;
        default:
            break;
    }
    const auto value = static_cast<std::uint32_t>(codepoint);
    if (codepoint < ' ' || codepoint == 0x7f) {
        appendEscape(out, "\\x", value, 2);
    } else if (codepoint < 0x10000) {
        appendEscape(out, "\\u", value, 4);
    } else {
        appendEscape(out, "\\U", value, 8);
    }
}

}  // namespace

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const utf8Step step = stepUTF8(text, at);
        if (!step.valid()) {
            appendEscape(out, "\\x", static_cast<unsigned char>(text[at]), 2);
        } else if (step.Codepoint == '"' || step.Codepoint == '\\') {
            out += '\\';
            out += static_cast<char>(step.Codepoint);
        } else if (isPrintable(step.Codepoint)) {
            out.append(text.substr(at, step.Length));
        } else {
            appendEscaped(out, step.Codepoint);
        }
        // Invalid steps advance here too, so their length must be at least 1 for the loop to end.
        at += step.Length;
    }
    out += '"';
    return out;
}

}  // namespace kelvora
