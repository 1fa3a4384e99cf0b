/*
 * Escapes values for the places where pages and logs carry them, and takes form bodies, queries
 * and Cookie headers apart. Each escaper handles the characters special to its own target, so one
 * cannot stand in for another. The two parsers cut pieces off the front of a string_view and copy
 * out what they return, so results outlive the input. The functions share no state and can be
 * called in any order.
 */
#include "Text.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>

namespace sandbox {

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

std::string jsStringEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    auto hex4 = [&out](unsigned code) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", code);
        out += buf;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\'': out += "\\'"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '<':
            case '>':
            case '&': hex4(c); break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    // The two separators are the UTF-8 bytes e2 80 a8 and e2 80 a9. The length
                    // test keeps a sequence cut off at the end of the text from being read past;
                    // its bytes are then copied as they are.
                    hex4(c);
                } else if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                           (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
                            static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
                    // U+2028 and U+2029 end a line inside older script engines' literals.
                    hex4(static_cast<unsigned char>(text[i + 2]) == 0xa8 ? 0x2028 : 0x2029);
                    // Skips two of the three bytes; the loop's own step skips the third.
                    i += 2;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

// This and formFields rely on httplib's detail namespace, its internal part, so check both when
// the library is updated.
std::string urlEscape(std::string_view text) { return httplib::detail::encode_query_param(std::string(text)); }

std::string logEscape(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Doubling the backslash keeps a value that contains the text \x0a apart from a real
        // newline, which is logged as \x0a.
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0x0f];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string groupDigits(std::int64_t value) {
    // Work on the magnitude as unsigned so the most negative value is safe.
    const bool negative = value < 0;
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever a multiple of three digits remains. In 1234567 that is before
        // index 1 (6 left) and index 4 (3 left); the test for index 0 keeps 123456 from starting
        // with one.
        if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return negative ? "-" + out : out;
}

// The length counts digits, not bytes: an id from randomHex(16) needs 32. Upper-case digits are
// refused because randomHex does not produce them.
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
        // When no "&" is left, find returns npos and min turns it into the remaining length, so
        // the last part needs no special case.
        const std::size_t end = std::min(text.find('&'), text.size());
        const std::string_view part = text.substr(0, end);
        text.remove_prefix(end == text.size() ? end : end + 1);
        if (part.empty()) continue;
        // Parts are split before decoding, so an encoded %26 or %3D inside a value stays data. The
        // first "=" divides: "a=b=c" is field a with value "b=c".
        const std::size_t eq = part.find('=');
        const std::string_view name = part.substr(0, eq);
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
        fields.emplace(httplib::detail::decode_url(std::string(name), true),
                       httplib::detail::decode_url(std::string(value), true));
    }
    return fields;
}

// The first cookie of that name wins. The comparison is case-sensitive and the value is returned
// without decoding.
std::optional<std::string> cookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const std::size_t end = std::min(header.find(';'), header.size());
        std::string_view part = header.substr(0, end);
        header.remove_prefix(end == header.size() ? end : end + 1);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        const auto eq = part.find('=');
        if (eq != std::string_view::npos && part.substr(0, eq) == name) return std::string(part.substr(eq + 1));
    }
    return std::nullopt;
}

}  // namespace sandbox
