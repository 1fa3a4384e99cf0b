#include "platform/gtk/PurchaseMarks.h"

#include <cmath>

#include "platform/gtk/GameStyle.h"

namespace platform::gtk {

namespace {

struct Rgb {
    double r, g, b;
};

// A filled disc in a ring, centred at (x, y); `ring` the ring's width as a
// share of the radius.
void ringedDisc(cairo_t* cr, double x, double y, double r, Rgb fill, Rgb edge, double ring) {
    cairo_new_path(cr);
    cairo_arc(cr, x, y, r, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, fill.r, fill.g, fill.b);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, std::max(1.0, r * ring));
    cairo_set_source_rgb(cr, edge.r, edge.g, edge.b);
    cairo_stroke(cr);
}

}  // namespace

void paintPendingMark(cairo_t* cr, double x, double y, double r) {
    cairo_save(cr);
    ringedDisc(cr, x, y, r, {1.0, 0.62, 0.18}, {kGold.r, kGold.g, kGold.b}, 0.35);
    cairo_restore(cr);
}

void paintPendingPaymentMark(cairo_t* cr, double x, double y, double r) {
    cairo_save(cr);
    ringedDisc(cr, x, y, r, {0.16, 0.20, 0.38}, {0.72, 0.90, 1.0}, 0.22);
    // The hands: ten past, the way a clock waits.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, std::max(1.0, r * 0.2));
    cairo_set_source_rgb(cr, kGold.r, kGold.g, kGold.b);
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x, y - r * 0.62);
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + r * 0.45, y + r * 0.12);
    cairo_stroke(cr);
    cairo_restore(cr);
}

}  // namespace platform::gtk
