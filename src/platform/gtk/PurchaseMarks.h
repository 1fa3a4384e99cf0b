// Marks the chrome painter adds for purchases.
#pragma once

#include <cairo.h>

namespace platform::gtk {

// The header's pending mark beside the service points: a small amber dot in
// a gold ring (a charged purchase waits for its registration), centred at
// (x, y) with radius r in pixels.
void paintPendingMark(cairo_t* cr, double x, double y, double r);

// The header's pending-payment mark before the service points' gem: a small
// clock face in pale blue with gold hands (the store holds a payment the
// player makes later), centred at (x, y) with radius r in pixels.
void paintPendingPaymentMark(cairo_t* cr, double x, double y, double r);

}  // namespace platform::gtk
