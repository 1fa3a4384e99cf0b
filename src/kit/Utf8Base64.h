// Text to Base64 of its UTF-8 bytes and back. Texts are UTF-8 std::strings;
// invalid byte sequences count as U+FFFD both ways, so a decoded text is
// always valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace QuorvelKit {

struct Utf8Base64 {
    // Standard Base64 ('+', '/', '=' padding, no line breaks).
    static std::string ToBase64(std::string_view s);
    // Space, tab, CR and LF inside `s` are skipped. A character outside the
    // alphabet, a length that is not a multiple of four, or '=' other than
    // one or two at the end throws std::invalid_argument.
    static std::string FromBase64(std::string_view s);
};

}  // namespace QuorvelKit
