// Reads the scripts a page host sends into a page, the way the page's script
// engine would for the simple scripts it uses: a sequence of calls of a
// named function with one string literal, e.g.
//   QuorvelBridge.send('service_p:1,234'); alert("done");
// The literal is decoded with the script language's escapes, so the text
// that arrives is exactly the text the sender escaped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::headless {

struct ScriptCall {
    std::string function;  // e.g. "QuorvelBridge.send", "alert"
    std::string argument;  // the decoded literal
};

// The calls of `js`, or nothing when `js` is anything other than such calls
// (a syntax error runs nothing, as in a page).
std::optional<std::vector<ScriptCall>> parseScriptCalls(std::string_view js);

// Decodes the body of a string literal (without its quotes). Fails on an
// unescaped quote of the literal's kind or an unescaped line break.
std::optional<std::string> decodeScriptString(std::string_view body, char quote);

}  // namespace platform::headless
