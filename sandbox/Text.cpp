/*
 * Helpers that take request text apart and make it fit for a log line or a lookup. They share no
 * state. The two parsers walk a view over the input, cutting one part off the front on each turn,
 * and return copies that do not depend on the caller's buffer.
 */
#include "Text.h"

#include <httplib.h>

#include <algorithm>

namespace sandbox {

std::string logEscape(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Where char is signed, a UTF-8 byte such as 0xc3 would be negative and pass for a control
        // character.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7f) {
            // A newline, 0x0a, becomes the four characters \x0a.
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0x0f];
        } else {
            out += ch;
        }
    }
    return out;
}

bool isHexToken(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::multimap<std::string, std::string> formFields(std::string_view text) {
    std::multimap<std::string, std::string> fields;
    while (!text.empty()) {
        // find() gives npos for the last part; the minimum turns that into the end of the text.
        const std::size_t end = std::min(text.find('&'), text.size());
        const std::string_view part = text.substr(0, end);
        text.remove_prefix(end == text.size() ? end : end + 1);
        if (part.empty()) continue;
        const std::size_t eq = part.find('=');
        const std::string_view name = part.substr(0, eq);
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
        // Decoding comes after the split, so an encoded %26 or %3D stays inside its value. The
        // flag also turns "+" into a space.
        fields.emplace(httplib::detail::decode_url(std::string(name), true),
                       httplib::detail::decode_url(std::string(value), true));
    }
    return fields;
}

std::optional<std::string> cookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const std::size_t end = std::min(header.find(';'), header.size());
        std::string_view part = header.substr(0, end);
        header.remove_prefix(end == header.size() ? end : end + 1);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        const auto eq = part.find('=');
        // The first match wins, and the value is returned undecoded.
        if (eq != std::string_view::npos && part.substr(0, eq) == name) return std::string(part.substr(eq + 1));
    }
    return std::nullopt;
}

}  // namespace sandbox
