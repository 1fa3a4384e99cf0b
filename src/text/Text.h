// Small text helpers shared by the client and the sandbox server: digit
// grouping, HTML escaping, script string literals and URL escaping. No
// dependency beyond the standard library, so that both programs link the
// same rules (the sandbox knows no engine).
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// Decimal digits with a comma every three from the right: 1234567 gives
// "1,234,567", -1234 gives "-1,234", 0 gives "0".
std::string groupDigitsOf(std::uint64_t magnitude, bool negative);
template <std::integral T>
std::string groupDigits(T value) {
    if constexpr (std::is_signed_v<T>) {
        // The magnitude as unsigned, so the most negative value is safe.
        const bool negative = value < 0;
        const auto wide = static_cast<std::int64_t>(value);
        return groupDigitsOf(negative ? 0 - static_cast<std::uint64_t>(wide) : static_cast<std::uint64_t>(wide),
                             negative);
    } else {
        return groupDigitsOf(static_cast<std::uint64_t>(value), false);
    }
}

// Text placed between tags or inside a double- or single-quoted attribute:
// & < > " ' become character references.
std::string htmlEscape(std::string_view text);

// Where a script string literal is written.
enum class ScriptIn {
    Script,    // a script handed to the page as it is
    HtmlPage,  // a <script> element of an HTML page: < > & are escaped too,
               // so the literal cannot close the element
};

// Appends `text` escaped for a single- or double-quoted script string
// literal (without the quotes): backslash, both quotes, line breaks (also
// U+2028 and U+2029, which end a line in older script engines) and every
// other control character are written as escapes, so no text can end the
// literal early; the script sees exactly `text`.
void appendScriptStringLiteral(std::string& out, std::string_view text, ScriptIn where = ScriptIn::Script);
std::string scriptStringLiteral(std::string_view text, ScriptIn where = ScriptIn::Script);

// UTF-8 percent-encoding: every byte outside the unreserved characters
// (A-Z a-z 0-9 - _ . ~) and `alsoKept` becomes %XX, upper-case hex.
std::string urlEscape(std::string_view text, std::string_view alsoKept = {});

}  // namespace text
