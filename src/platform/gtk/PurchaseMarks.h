// Marks the chrome painter adds for purchases.
#pragma once

#include <cairo.h>

namespace platform::gtk {

// The header's pending mark beside the service points: a small amber dot in
// a gold ring (a charged purchase waits for its registration), centred at
// (x, y) with radius r in pixels.
void paintPendingMark(cairo_t* cr, double x, double y, double r);

}  // namespace platform::gtk
