// Opens addresses (mail, store page, browser) with the desktop's handler for
// their scheme, through GIO: no shell is involved, so an address is never
// read as a command. An address whose scheme has no handler (such as the
// store's "market:" on a desktop) is refused with the reason.
#pragma once

#include "engine/AppInfo.h"

namespace platform::gtk {

class DesktopUrlOpener : public engine::UrlOpener {
public:
    bool open(const std::string& url, std::string& error) override;
};

}  // namespace platform::gtk
