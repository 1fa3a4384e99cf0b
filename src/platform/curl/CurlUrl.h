// Addresses read the way libcurl reads them when it makes a transfer, so a
// check of an address judges the host a transfer to it would reach.
#pragma once

#include <optional>
#include <string>

namespace platform::curl {

struct UrlParts {
    std::string scheme;  // lower-case ("https")
    std::string host;    // as libcurl reads it; an IPv6 address in brackets ("[::1]")
};

// The scheme and host of `url`, or nothing when libcurl does not read it as
// an address with both (no scheme, no host, a malformed authority).
std::optional<UrlParts> urlParts(const std::string& url);

}  // namespace platform::curl
