// The origins (scheme, host, port) whose pages may talk to the client
// through the page bridge: the configured main web host and game host.
// Every page of the web view gets the bridge function, so without this
// check any site a page links to could start purchases or open links.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::webkitgtk {

struct Origin {
    std::string scheme;  // lower case
    std::string host;    // lower case
    int port = -1;       // the scheme's default port when the address has none
    bool operator==(const Origin&) const = default;
};

// The origin of an absolute http(s) address, or false (other schemes,
// relative or malformed addresses have no origin that can be allowed).
bool originOf(std::string_view uri, Origin& out);

class OriginAllowList {
public:
    OriginAllowList() = default;
    // `hosts` are addresses such as "http://127.0.0.1:8180"; any path is ignored.
    // Addresses without an origin are skipped (and reported in `rejected`).
    explicit OriginAllowList(const std::vector<std::string>& hosts, std::vector<std::string>* rejected = nullptr);

    bool allows(std::string_view uri) const;
    const std::vector<Origin>& origins() const { return origins_; }

private:
    std::vector<Origin> origins_;
};

}  // namespace platform::webkitgtk
