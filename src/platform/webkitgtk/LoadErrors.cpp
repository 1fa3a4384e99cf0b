/*
 * Sorts a failed load by error domain first and code second, because codes are numbered per domain
 * and the same number means something else in another.
 */
#include "platform/webkitgtk/LoadErrors.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

namespace platform::webkitgtk {

std::optional<int> mapLoadError(GQuark domain, int code) {
    // The code is not looked at: a name that does not exist and a resolver that failed for the
    // moment are reported alike.
    if (domain == G_RESOLVER_ERROR) return kErrorHostLookup;
    if (domain == G_IO_ERROR) {
        switch (code) {
            case G_IO_ERROR_CANCELLED: return std::nullopt;
            case G_IO_ERROR_HOST_NOT_FOUND: return kErrorHostLookup;
            case G_IO_ERROR_TIMED_OUT: return kErrorTimeout;
            case G_IO_ERROR_CONNECTION_REFUSED:
            case G_IO_ERROR_HOST_UNREACHABLE:
            case G_IO_ERROR_NETWORK_UNREACHABLE:
            case G_IO_ERROR_NOT_CONNECTED:
            // A label for the broken pipe as well would be a duplicate case and not compile.
            case G_IO_ERROR_CONNECTION_CLOSED:  // same number as G_IO_ERROR_BROKEN_PIPE
                return kErrorConnect;
            // Within GIO an unlisted code is still an I/O error; the WebKit domains fall back to
            // kErrorUnknown instead.
            default: return kErrorIo;
        }
    }
    if (domain == G_TLS_ERROR) return kErrorFailedTlsHandshake;
    if (domain == WEBKIT_NETWORK_ERROR) {
        switch (code) {
            case WEBKIT_NETWORK_ERROR_CANCELLED: return std::nullopt;
            case WEBKIT_NETWORK_ERROR_TRANSPORT: return kErrorIo;
            case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL: return kErrorUnsupportedScheme;
            case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST: return kErrorFileNotFound;
            default: return kErrorUnknown;
        }
    }
    if (domain == WEBKIT_POLICY_ERROR) {
        switch (code) {
            // A navigation turned into a download or dropped by policy: the
            // page that asked for it stays, nothing failed.
            case WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE: return std::nullopt;
            case WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI: return kErrorUnsupportedScheme;
            case WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT: return kErrorBadUrl;
            default: return kErrorUnknown;
        }
    }
    // Reached by domains not tested above.
    return kErrorUnknown;
}

}  // namespace platform::webkitgtk
