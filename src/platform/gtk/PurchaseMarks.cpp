#include "platform/gtk/PurchaseMarks.h"

#include <cmath>

#include "platform/gtk/GameStyle.h"

namespace platform::gtk {

void paintPendingMark(cairo_t* cr, double x, double y, double r) {
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_arc(cr, x, y, r, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 1.0, 0.62, 0.18);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, std::max(1.0, r * 0.35));
    cairo_set_source_rgb(cr, kGold.r, kGold.g, kGold.b);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void paintPendingPaymentMark(cairo_t* cr, double x, double y, double r) {
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_arc(cr, x, y, r, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 0.16, 0.20, 0.38);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, std::max(1.0, r * 0.22));
    cairo_set_source_rgb(cr, 0.72, 0.90, 1.0);
    cairo_stroke(cr);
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
