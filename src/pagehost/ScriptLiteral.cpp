/*
 * Escapes text byte by byte for a script string literal, adding to what `out` already holds and
 * passing other UTF-8 bytes through unchanged.
 */
#include "pagehost/ScriptLiteral.h"

void appendScriptStringLiteral(std::string& out, std::string_view text) {
    static const char* hex = "0123456789abcdef";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '\\': out += "\\\\"; continue;
            case '\'': out += "\\'"; continue;
            case '"': out += "\\\""; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            // Together with the loop's own increment this steps over all three bytes of the
            // separator.
            i += 2;
            continue;
        }
        // Byte 0x1B becomes \x1b: 1 from the high half, b from the low. Exactly two digits are
        // written, so a digit that follows in the text is not read as part of the escape.
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
            continue;
        }
        out += static_cast<char>(c);
    }
}
