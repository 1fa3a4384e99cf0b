/*
 * Paints a small filled dot with a ring around it on a cairo context.
 */
#include "platform/gtk/PurchaseMarks.h"

#include <cmath>

#include "platform/gtk/GameStyle.h"

namespace platform::gtk {

void paintPendingMark(cairo_t* cr, double x, double y, double r) {
    cairo_save(cr);
    // Drops a path left by the caller, which would otherwise be filled too.
    cairo_new_path(cr);
    cairo_arc(cr, x, y, r, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 1.0, 0.62, 0.18);
    // Keeps the circle as the path for the ring's stroke.
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, std::max(1.0, r * 0.35));
    cairo_set_source_rgb(cr, kGold.r, kGold.g, kGold.b);
    cairo_stroke(cr);
    cairo_restore(cr);
}

}  // namespace platform::gtk
