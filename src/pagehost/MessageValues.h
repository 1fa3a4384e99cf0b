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
