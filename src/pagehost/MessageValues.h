// Value parsing of page messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A 32-bit signed decimal number: white space before and after the digits
// and one leading sign are accepted, nothing else (no commas, no fraction,
// nothing outside the 32-bit range).
bool parseMessageInt(std::string_view text, std::int32_t& out);
// The same after every comma is removed ("12,345" gives 12345).
bool parseMessageGroupedInt(std::string_view text, std::int32_t& out);

// A web view user id goes into the landing address as it is and into a
// request header, so only a short token of address-safe characters is an id:
// letters, digits and "-._~:" ("WV:init", 32 hex digits), at most 128 of them.
inline constexpr std::size_t kMaxWebviewUid = 128;
bool plausibleWebviewUid(std::string_view v);
// What is wrong with a text that is no id, for an error line.
std::string webviewUidProblem(std::string_view v);
