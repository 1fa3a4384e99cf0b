/*
 * Escapes and unescapes URL text, repairs broken UTF-8 and shortens addresses for messages.
 * Unescaping produces raw bytes first and passes them through the UTF-8 repair, since percent
 * codes can spell any byte. The message form relies on the scheme parser, whose empty result means
 * that no valid scheme was found. The functions share no state.
 */
#include "engine/Url.h"

#include <cstdint>

#include "text/Text.h"

namespace engine {

std::string urlEscape(std::string_view text, std::string_view alsoKept) { return text::urlEscape(text, alsoKept); }

// Returns -1 for anything but a hex digit, which urlUnescape uses as its validity test.
static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The lead byte gives the length and the first bits, and each continuation byte adds six more: E2
// 82 AC goes from 0x2 to 0x82 to 0x20AC.
std::string sanitizeUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = p[i];
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        }
        // A stray continuation byte or a lead of 0xF8 and above leaves len at 0. The length check
        // also stops the loop below from reading past the end.
        bool ok = len != 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                ok = false;
            } else {
                cp = (cp << 6) | (p[i + k] & 0x3F);
            }
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are invalid.
        if (ok) {
            // For example, C0 AF decodes to 0x2F, which fits in one byte, so the two-byte form is
            // rejected.
            if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
                ok = false;
            }
        }
        if (ok) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Stepping over the lead byte guarantees progress, and E2 82 followed by "A" gives one
            // U+FFFD and then "A".
            ++i;
            // Skip the continuation bytes of the broken sequence.
            while (i < n && (p[i] & 0xC0) == 0x80) ++i;
        }
    }
    return out;
}

std::string urlUnescape(std::string_view text) {
    // This shortcut also bypasses the UTF-8 repair.
    if (text.find_first_of("%+") == std::string_view::npos) return std::string(text);
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            // "%4a" gives 4 * 16 + 10 = 74, the letter J. Decoded bytes are not scanned again, so
            // "%2B" stays a plus sign.
            bytes += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    // Repair waits until all bytes are decoded, because one character may span several percent
    // codes.
    return sanitizeUtf8(bytes);
}

std::string urlScheme(std::string_view url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        // Digits and signs are accepted only after the first letter, and any other character
        // before the colon, such as a slash, means no scheme.
        if (!letter && (i == 0 || !other)) return {};
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return scheme;
}

std::string urlForMessage(std::string_view url) {
    constexpr std::size_t kMaxHost = 64;
    const std::string scheme = urlScheme(url);
    if (scheme.empty()) return "(an address without a scheme)";
    std::string out = scheme + ":";
    // The scheme has one character for each in the url, so its size plus one skips the colon as
    // well.
    std::string_view rest = url.substr(scheme.size() + 1);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        std::string_view host = rest.substr(0, rest.find_first_of("/?#\\"));
        // Measured before the user part is cut off, since the shorter host would otherwise look as
        // if more text followed it.
        const bool more = host.size() < rest.size();
        if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
        out += "//";
        for (std::size_t i = 0; i < host.size() && i < kMaxHost; ++i) {
            const unsigned char c = static_cast<unsigned char>(host[i]);
            out += (c < 0x21 || c >= 0x7f) ? '?' : static_cast<char>(c);
        }
        if (host.size() > kMaxHost || more) out += "/...";
    } else if (!rest.empty()) {
        out += "...";
    }
    return out;
}

}  // namespace engine
