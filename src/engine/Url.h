// URL escaping of text (UTF-8 percent-encoding).
#pragma once

#include <string>
#include <string_view>

namespace engine {

// Every byte except the unreserved characters A-Z a-z 0-9 - _ . ~ becomes
// %XX (upper-case hex) of its UTF-8 byte; so "@" becomes %40 and a space %20.
std::string urlEscape(std::string_view text);

// A text holding neither '%' nor '+' is returned unchanged. Otherwise each
// "+" becomes a space and each %XX (two hex digits, either case) its byte;
// a '%' not followed by two hex digits stays as it is. Byte sequences that
// are not valid UTF-8 after decoding become U+FFFD.
std::string urlUnescape(std::string_view text);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);

}  // namespace engine
