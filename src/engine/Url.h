// URL escaping of text (UTF-8 percent-encoding).
#pragma once

#include <string>
#include <string_view>

namespace engine {

// Every byte except the unreserved characters A-Z a-z 0-9 - _ . ~ becomes
// %XX (upper-case hex) of its UTF-8 byte; so "@" becomes %40 and a space %20.
// With `alsoKept`, those bytes stay as they are too (":" in a query value).
std::string urlEscape(std::string_view text, std::string_view alsoKept = {});

// A text holding neither '%' nor '+' is returned unchanged. Otherwise each
// "+" becomes a space and each %XX (two hex digits, either case) its byte;
// a '%' not followed by two hex digits stays as it is. Byte sequences that
// are not valid UTF-8 after decoding become U+FFFD.
std::string urlUnescape(std::string_view text);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);

// The scheme of an address, lower-cased ("https"), or empty when it has none
// (RFC 3986: a letter, then letters, digits, "+", "-" or ".", then ":").
std::string urlScheme(std::string_view url);

// An address named in a message without what may be private in it: its
// scheme and host only ("https://example.org/...", "mailto:..."), the host
// without user information and cut at 64 bytes, control characters and
// bytes beyond ASCII as "?". A query may carry a session key, and a page may
// send an address of megabytes.
std::string urlForMessage(std::string_view url);

}  // namespace engine
