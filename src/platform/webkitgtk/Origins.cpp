#include "platform/webkitgtk/Origins.h"

#include <glib.h>

#include <algorithm>

namespace platform::webkitgtk {

namespace {
std::string lower(const char* s) {
    // GLib returns null for a part the address lacks.
    std::string out = s != nullptr ? s : "";
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
    return out;
}
}  // namespace

bool originOf(std::string_view uri, Origin& out) {
    // A string_view need not end in a zero byte, which g_uri_parse() needs.
    const std::string text(uri);
    GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) return false;
    Origin o;
    o.scheme = lower(g_uri_get_scheme(parsed));
    o.host = lower(g_uri_get_host(parsed));
    o.port = g_uri_get_port(parsed);
    g_uri_unref(parsed);
    if (o.host.empty()) return false;
    if (o.scheme == "http") {
        // GLib gives -1 for an absent port.
        if (o.port < 0) o.port = 80;
    } else if (o.scheme == "https") {
        if (o.port < 0) o.port = 443;
    } else {
        return false;
    }
    // Written only on success; a refused address leaves `out` untouched.
    out = std::move(o);
    return true;
}

OriginAllowList::OriginAllowList(const std::vector<std::string>& hosts, std::vector<std::string>* rejected) {
    for (const auto& h : hosts) {
        Origin o;
        if (originOf(h, o)) {
            if (std::find(origins_.begin(), origins_.end(), o) == origins_.end()) origins_.push_back(std::move(o));
        } else if (rejected != nullptr) {
            rejected->push_back(h);
        }
    }
}

// An empty list allows nothing.
bool OriginAllowList::allows(std::string_view uri) const {
    Origin o;
    if (!originOf(uri, o)) return false;
    return std::find(origins_.begin(), origins_.end(), o) != origins_.end();
}

}  // namespace platform::webkitgtk
