// Text placed inside a script's string literal.
#pragma once

#include <string>
#include <string_view>

// Appends `text` to `out` escaped for a single- or double-quoted script
// string literal: backslash, both quotes, line breaks (also U+2028 and
// U+2029, which end a line in older script engines) and every other control
// character are written as escapes, so no text can end the literal early;
// the script sees exactly `text`.
void appendScriptStringLiteral(std::string& out, std::string_view text);
