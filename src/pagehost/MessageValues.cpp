#include "pagehost/MessageValues.h"

#include <algorithm>

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Parses sign and digits of `text` (already trimmed), skipping `skip` characters.
bool parseDigits(std::string_view text, char skip, std::int32_t& out) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t v = 0;
    bool any = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (skip != '\0' && c == skip) continue;
        if (c < '0' || c > '9') return false;
        any = true;
        v = v * 10 + (c - '0');
        if (v > 2147483648LL) return false;
    }
    if (!any) return false;
    if (negative) v = -v;
    if (v > 2147483647LL || v < -2147483648LL) return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

std::string_view trim(std::string_view t) {
    while (!t.empty() && isSpace(t.front())) t.remove_prefix(1);
    while (!t.empty() && isSpace(t.back())) t.remove_suffix(1);
    return t;
}

}  // namespace

bool parseMessageInt(std::string_view text, std::int32_t& out) { return parseDigits(trim(text), '\0', out); }

bool parseMessageGroupedInt(std::string_view text, std::int32_t& out) {
    // The same as removing every comma and then parsing, without a copy:
    // commas at the ends are trimmed with the white space, inner ones skipped
    // ("1, 234" keeps its inner space and fails; " 1,234 " gives 1234).
    std::string_view t = text;
    auto isSpaceOrComma = [](char c) { return c == ',' || isSpace(c); };
    while (!t.empty() && isSpaceOrComma(t.front())) t.remove_prefix(1);
    while (!t.empty() && isSpaceOrComma(t.back())) t.remove_suffix(1);
    return parseDigits(t, ',', out);
}
