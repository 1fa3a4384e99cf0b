// Maps a failed load of the web view (a GError from WebKitGTK, GIO or the
// resolver) to the negative error number the page host tells apart.
// The table is documented in docs/load-errors.md.
#pragma once

#include <glib.h>

#include <optional>

namespace platform::webkitgtk {

// Error numbers in the phone web view's numbering, which the page host reads.
enum LoadErrorCode : int {
    kErrorUnknown = -1,
    kErrorHostLookup = -2,
    kErrorConnect = -6,
    kErrorIo = -7,
    kErrorTimeout = -8,
    kErrorUnsupportedScheme = -10,
    kErrorFailedTlsHandshake = -11,
    kErrorBadUrl = -12,
    kErrorFileNotFound = -14,
};

// The code to report for `domain`/`code`, or nothing for a load that was
// cancelled or interrupted (for example by a new navigation): those are not
// failures the user should hear about.
std::optional<int> mapLoadError(GQuark domain, int code);

}  // namespace platform::webkitgtk
