/*
 * Builds display, HTML, script and URL forms of numbers and text. The escapers scan their input
 * once, byte by byte, and do not check that it is valid UTF-8. They share no mutable state, only
 * the hex tables: lower case for script escapes, upper case for percent-encoding.
 */
#include "text/Text.h"

namespace text {

namespace {
constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}
}  // namespace

std::string groupDigitsOf(std::uint64_t magnitude, bool negative) {
    const std::string digits = std::to_string(magnitude);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3 + 1);
    if (negative) out += '-';
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // Counts the digits still to come: for 1234567 a comma goes in at i = 1 (6 left) and i = 4
        // (3 left). The i != 0 test prevents a leading comma for 123456.
        if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

void appendScriptStringLiteral(std::string& out, std::string_view text, ScriptIn where) {
    const bool html = where == ScriptIn::HtmlPage;
    auto hex2 = [&out](unsigned char c) {
        // \x takes exactly two digits, so a hex digit following in the text is not absorbed into
        // the escape.
        out += "\\x";
        out += kHexLower[c >> 4];
        out += kHexLower[c & 15];
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Here continue moves on to the next byte, while break leaves only the switch and falls
        // through to the tests below.
        switch (c) {
            case '\\': out += "\\\\"; continue;
            case '\'': out += "\\'"; continue;
            case '"': out += "\\\""; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '<':
            case '>':
            case '&':
                if (html) {
                    hex2(c);
                    continue;
                }
                break;
            default: break;
        }
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            // Skips the two continuation bytes; the loop's own ++i steps past 0xE2.
            i += 2;
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            hex2(c);
            continue;
        }
        // Bytes from 0x80 up also arrive here and are copied unchanged, which keeps other
        // multi-byte characters whole.
        out += static_cast<char>(c);
    }
}

std::string scriptStringLiteral(std::string_view text, ScriptIn where) {
    std::string out;
    out.reserve(text.size());
    appendScriptStringLiteral(out, text, where);
    return out;
}

std::string urlEscape(std::string_view text, std::string_view alsoKept) {
    std::string out;
    out.reserve(text.size() * 3);
    // Unsigned, so that c >> 4 stays within 0 to 15 for bytes above 0x7F: 0xE3 gives %E3.
    for (unsigned char c : text) {
        if (unreserved(c) || alsoKept.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHexUpper[c >> 4];
            out += kHexUpper[c & 15];
        }
    }
    return out;
}

}  // namespace text
