// Reading JSON texts that come from storage or the network, with a bound on
// their nesting.
//
// nlohmann's parser itself does not recurse, but copying, printing and
// comparing a value do, once per level: a text of a few hundred KB of
// brackets would overflow the stack at the first copy. So every reader of
// outside JSON refuses nesting deeper than kMaxJsonDepth before parsing, and
// treats such a text as unreadable, as it does a malformed one.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace engine {

// Far deeper than any record the client stores or a server answers, far
// shallower than what a thread's stack takes.
inline constexpr int kMaxJsonDepth = 256;

// The deepest nesting of objects and arrays in a JSON text, outside strings;
// counting stops once `limit` is passed (the result is then limit + 1).
int jsonNestingDepth(std::string_view text, int limit = kMaxJsonDepth);

// The parsed value, or a discarded one (is_discarded()) when the text is not
// JSON or nests deeper than `limit`.
nlohmann::json readJson(std::string_view text, int limit = kMaxJsonDepth);

}  // namespace engine
