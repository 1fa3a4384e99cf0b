/*
 * Scans the brackets of a text in one pass without recursion, and hands the text to the parser
 * only when the count stays within the limit.
 */
#include "engine/JsonRead.h"

namespace engine {

int jsonNestingDepth(std::string_view text, int limit) {
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            // The character after a backslash never ends the string, so the quote in "a\"[" leaves
            // the bracket behind it uncounted.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
            if (depth > deepest) deepest = depth;
            // With a limit of 2, "[[[[" returns 3 at the third bracket.
            if (deepest > limit) return deepest;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return deepest;
}

nlohmann::json readJson(std::string_view text, int limit) {
    if (jsonNestingDepth(text, limit) > limit) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace engine
