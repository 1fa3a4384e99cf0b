// Standard Base64 (RFC 4648 alphabet with '+' and '/', '=' padding, no line
// breaks) over bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace engine {

std::string base64Encode(std::string_view bytes);

// Decodes a Base64 text. Space, tab, CR and LF anywhere are skipped; the
// rest must be a multiple of four characters of the alphabet with at most
// two '=' at the very end. Anything else gives no value and, when `error` is
// given, the reason in it.
std::optional<std::string> base64Decode(std::string_view text, std::string* error = nullptr);

}  // namespace engine
