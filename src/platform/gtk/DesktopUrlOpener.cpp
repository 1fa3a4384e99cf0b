/*
 * Finds the default application for an address's scheme and launches it with that address, or
 * returns false with the reason in `error`.
 */
#include "platform/gtk/DesktopUrlOpener.h"

#include <gio/gio.h>

#include "engine/Url.h"

namespace platform::gtk {

bool DesktopUrlOpener::open(const std::string& url, std::string& error) {
    char* scheme = g_uri_parse_scheme(url.c_str());
    if (scheme == nullptr) {
        error = "not an address";
        return false;
    }
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme(scheme);
    if (handler == nullptr) {
        error = std::string("no application handles \"") + scheme + ":\" addresses";
        g_free(scheme);
        return false;
    }
    g_free(scheme);
    // A one-item list on the stack that borrows the string's buffer; GIO only reads it during the
    // launch, so neither is freed.
    GList uris{};
    uris.data = const_cast<char*>(url.c_str());
    GError* err = nullptr;
    const bool ok = g_app_info_launch_uris(handler, &uris, nullptr, &err) == TRUE;
    g_object_unref(handler);
    if (!ok) {
        error = err != nullptr ? err->message : "the handler did not start";
        // GIO's messages may quote the whole address, query and all.
        const std::string shown = engine::urlForMessage(url);
        // Searching resumes after the inserted text, so a replacement that still contains the
        // address is not matched again without end.
        for (std::size_t at = 0; !url.empty() && (at = error.find(url, at)) != std::string::npos; at += shown.size()) {
            error.replace(at, url.size(), shown);
        }
        if (err != nullptr) g_error_free(err);
    }
    return ok;
}

}  // namespace platform::gtk
