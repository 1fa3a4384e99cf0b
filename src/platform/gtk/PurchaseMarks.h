// Marks the chrome painter adds to the header for purchases, as badges on
// the service points' row, left of the balance, each with a word that says
// what it is (a tap on it explains more):
//   - the pending mark, amber, "反映待ち" (with the count when more than one
//     charged purchase waits for its registration);
//   - the refused mark, red, "未反映" (a refused purchase is registered
//     again at later starts and is not credited yet).
#pragma once

#include <cairo.h>

#include <string>

namespace platform::gtk {

enum class PurchaseMark { Pending, Refused };

struct MarkBox {
    double x = 0, y = 0, w = 0, h = 0;  // canvas units, from the header's top left
    bool shown = false;
    bool contains(double px, double py) const { return shown && px >= x && px < x + w && py >= y && py < y + h; }
};

// Where the marks lie in the header (canvas units); the header's left
// column ends before the leftmost shown one.
MarkBox markBox(PurchaseMark mark, bool pendingShown, bool refusedShown);

// The word on the mark.
std::string markText(PurchaseMark mark, int count);

// Paints the mark in `box` scaled by `s` (pixels per canvas unit).
void paintMark(cairo_t* cr, PurchaseMark mark, const MarkBox& box, double s, int count);

// The header's pending-payment mark before the service points' gem: a small
// clock face in pale blue with gold hands (the store holds a payment the
// player makes later), centred at (x, y) with radius r in pixels.
void paintPendingPaymentMark(cairo_t* cr, double x, double y, double r);

}  // namespace platform::gtk
