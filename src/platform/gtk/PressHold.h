// Presses and Enter on an alert or the purchase sheet count only from a
// short moment after it opened: a stray second click of the tap that opened
// it (a double click on a page's buy button, whose place the alert's OK
// takes) does not answer it.
#pragma once

#include <glib.h>

namespace platform::gtk {

class PressHold {
public:
    static constexpr double kDefaultSeconds = 0.3;
    // How long presses are held after opening, for every panel (tests set
    // it; 0 holds none).
    static void setSeconds(double seconds) { seconds_ = seconds; }
    static double seconds() { return seconds_; }

    // The panel opened now.
    void start() { openedUs_ = g_get_monotonic_time(); }
    // Whether a press now is too soon after the opening.
    bool holding() const { return static_cast<double>(g_get_monotonic_time() - openedUs_) < seconds_ * G_USEC_PER_SEC; }

private:
    static inline double seconds_ = kDefaultSeconds;
    gint64 openedUs_ = 0;
};

}  // namespace platform::gtk
