// Escaping and formatting of values that the sandbox pages carry.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "text/Text.h"

namespace sandbox {

// Text placed between tags or inside a double- or single-quoted attribute
// (the shared text library's rule).
using text::htmlEscape;

// The contents of a single- or double-quoted script string literal (without
// the quotes) in a page's <script> element. Quotes, backslash, control
// characters, < > & and the line separators U+2028/U+2029 become escapes,
// so the literal can neither end early nor close the element.
inline std::string jsStringEscape(std::string_view t) { return text::scriptStringLiteral(t, text::ScriptIn::HtmlPage); }

// UTF-8 percent-encoding for a message value the client URL-unescapes
// (name, job, news line): every byte outside the unreserved characters
// becomes %XX.
using text::urlEscape;

// Outside text for one log line: control characters (and DEL) become
// \xNN and a backslash becomes \\, so a value can neither end the line nor
// forge another.
std::string logEscape(std::string_view text);

// Decimal digits with a comma every three from the right: 1234567 gives
// "1,234,567", -1234 gives "-1,234".
inline std::string groupDigits(std::int64_t value) { return text::groupDigits(value); }

// Whether `text` is `length` lower-case hex digits: the form of every id and
// key this server hands out, checked before any lookup or reuse in a page.
bool isHexToken(std::string_view text, std::size_t length);

// The fields of a form body or a query ("a=1&b=x%20y"), decoded, every one
// as given: a field given twice stays twice, even with the same value. A part
// without "=" is a field with an empty value; empty parts are skipped.
std::multimap<std::string, std::string> formFields(std::string_view text);

// The value of cookie `name` in a Cookie request header ("a=1; b=2"), or
// nothing when the header does not name it.
std::optional<std::string> cookieValue(std::string_view header, std::string_view name);

}  // namespace sandbox
