/*
 * Builds the text pieces of an object dump: indentation, property lines, numbers and quoted
 * strings. The templates in the header decide what to print and at which depth; these functions
 * only format and hold no state.
 */
#include "kit/DebugUtil.h"

#include <charconv>

namespace QuorvelKit::dump_detail {

namespace {

// "|", two no-break spaces (U+00A0), one space.
constexpr std::string_view kIndentUnit = "|\u00A0\u00A0 ";
constexpr std::string_view kBranch = "|...";

std::string repeatUnit(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += kIndentUnit;
    return s;
}

template <class F>
std::string shortest(F v) {
    // The shortest form that reads back to the same value fits easily in 64 bytes. Keeping F as
    // float matters: 0.1f prints as 0.1, not with the extra digits of its double value.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace

std::string indent(int recursion) {
    if (recursion <= 0) return {};
    return repeatUnit(recursion - 1) + std::string(kBranch);
}

// One unit deeper than indent at the same depth, so elements at depth 0 already get the branch
// mark.
std::string elementIndent(int recursion) { return repeatUnit(recursion) + std::string(kBranch); }

void appendLine(std::string& out, std::string_view indentation, std::string_view name, std::string_view value) {
    out += indentation;
    out += name;
    out += " = ";
    out += value;
    out += '\n';
}

std::string numberText(long long v) { return std::to_string(v); }
std::string numberText(unsigned long long v) { return std::to_string(v); }
std::string numberText(double v) { return shortest(v); }
std::string numberText(float v) { return shortest(v); }

std::int32_t textLength(std::string_view utf8) {
    std::int32_t n = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) ++n;  // every byte that does not continue a character starts one
    }
    return n;
}

std::string quotedText(std::string_view text) {
    std::string s;
    s.reserve(text.size() + 2);
    s += '"';
    s += text;
    s += '"';
    return s;
}

}  // namespace QuorvelKit::dump_detail
