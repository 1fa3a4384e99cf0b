/*
 * Reads a script made only of calls with one string argument, such as a.b('text'); and returns the
 * names with their decoded texts. parseScriptCalls() finds each call and the end of its literal,
 * then hands the raw body to decodeScriptString(), which resolves the escapes and writes UTF-8. An
 * error at any point yields nullopt for the whole script, so callers never get a partial list.
 */
#include "platform/headless/ScriptCalls.h"

#include <cstdint>

namespace platform::headless {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Surrogates and values past U+10FFFF become U+FFFD, so the bytes written are always valid UTF-8.
// The length follows the range: U+00E9 takes two bytes, 0xC3 0xA9.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a lone surrogate
    if (cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Reads `n` hex digits at body[i]; -1 when they are not there.
long readHex(std::string_view body, std::size_t i, std::size_t n) {
    if (i + n > body.size()) return -1;
    long v = 0;
    for (std::size_t k = 0; k < n; ++k) {
        int d = hexDigit(body[i + k]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// The dot counts as part of a name, so a dotted path stays one name. A leading digit is accepted
// too.
bool isIdentChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '.';
}

void skipSpace(std::string_view s, std::size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
}

}  // namespace

std::optional<std::string> decodeScriptString(std::string_view body, char quote) {
    std::string out;
    out.reserve(body.size());
    std::uint32_t pendingHigh = 0;  // a high surrogate waiting for its pair
    // Called before anything else is written, so a high surrogate whose partner did not follow
    // leaves one U+FFFD in its place.
    auto flushHigh = [&] {
        if (pendingHigh != 0) appendUtf8(out, 0xFFFD);
        pendingHigh = 0;
    };
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == quote || c == '\n' || c == '\r') return std::nullopt;
        if (c != '\\') {
            flushHigh();
            // Bytes outside escapes are copied unchanged, so UTF-8 text in the script passes
            // through as it is.
            out += c;
            continue;
        }
        if (++i >= body.size()) return std::nullopt;
        const char e = body[i];
        std::uint32_t cp = 0;
        switch (e) {
            case 'n': cp = '\n'; break;
            case 'r': cp = '\r'; break;
            case 't': cp = '\t'; break;
            case 'b': cp = '\b'; break;
            case 'f': cp = '\f'; break;
            case 'v': cp = '\v'; break;
            case '0': cp = 0; break;
            // This continues the for loop and leaves pendingHigh alone, so a surrogate pair may be
            // split by a line continuation.
            case '\n': continue;  // a line continuation adds nothing
            case 'x': {
                const long v = readHex(body, i + 1, 2);
                if (v < 0) return std::nullopt;
                // The two digits name a code point, not a raw byte: \xE9 ends up as the two bytes
                // of U+00E9.
                cp = static_cast<std::uint32_t>(v);
                i += 2;
                break;
            }
            case 'u': {
                long v;
                if (i + 1 < body.size() && body[i + 1] == '{') {
                    const auto close = body.find('}', i + 2);
                    // Between the braces one to six digits are allowed, which also keeps the value
                    // well within a long.
                    if (close == std::string_view::npos || close == i + 2 || close - (i + 2) > 6) return std::nullopt;
                    v = readHex(body, i + 2, close - (i + 2));
                    if (v < 0 || v > 0x10FFFF) return std::nullopt;
                    i = close;
                } else {
                    v = readHex(body, i + 1, 4);
                    if (v < 0) return std::nullopt;
                    i += 4;
                }
                cp = static_cast<std::uint32_t>(v);
                break;
            }
            default:
                // Any other escaped character stands for itself (\' \" \\ ...).
                flushHigh();
                out += e;
                continue;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            flushHigh();
            pendingHigh = cp;
            continue;
        }
        if (cp >= 0xDC00 && cp <= 0xDFFF && pendingHigh != 0) {
            appendUtf8(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (cp - 0xDC00));
            pendingHigh = 0;
            continue;
        }
        // A low surrogate with no high one before it also gets here, and appendUtf8() replaces it
        // with U+FFFD.
        flushHigh();
        appendUtf8(out, cp);
    }
    flushHigh();
    return out;
}

// An empty or blank script is valid and gives an empty list. Each turn of the loop starts at a
// name, because the spaces and semicolons after a call are consumed at its end.
std::optional<std::vector<ScriptCall>> parseScriptCalls(std::string_view js) {
    std::vector<ScriptCall> calls;
    std::size_t i = 0;
    skipSpace(js, i);
    while (i < js.size()) {
        const std::size_t nameStart = i;
        while (i < js.size() && isIdentChar(js[i])) ++i;
        if (i == nameStart) return std::nullopt;
        std::string name(js.substr(nameStart, i - nameStart));
        skipSpace(js, i);
        if (i >= js.size() || js[i] != '(') return std::nullopt;
        ++i;
        skipSpace(js, i);
        if (i >= js.size() || (js[i] != '\'' && js[i] != '"')) return std::nullopt;
        const char quote = js[i++];
        const std::size_t bodyStart = i;
        // The literal ends at the first quote of its kind not escaped.
        while (i < js.size() && js[i] != quote) {
            // Skips the escaped character too, so \' does not end the literal. A backslash at the
            // very end can carry i one past the size, which is why the check below uses >=.
            if (js[i] == '\\') ++i;
            ++i;
        }
        if (i >= js.size()) return std::nullopt;
        auto text = decodeScriptString(js.substr(bodyStart, i - bodyStart), quote);
        if (!text) return std::nullopt;
        ++i;
        skipSpace(js, i);
        if (i >= js.size() || js[i] != ')') return std::nullopt;
        ++i;
        skipSpace(js, i);
        // Semicolons are optional and may repeat, so a('x') b('y') is two calls. One at the very
        // start fails instead, as no name precedes it.
        while (i < js.size() && js[i] == ';') {
            ++i;
            skipSpace(js, i);
        }
        calls.push_back({std::move(name), std::move(*text)});
    }
    return calls;
}

}  // namespace platform::headless
