/*
 * Works out where the two header badges lie, what they say, and draws them with Cairo and Pango.
 * markBox() gives a box in canvas units, and paintMark() multiplies it by the scale, so hit tests
 * on the box and the painting share one geometry. The clock mark is separate and takes its centre
 * and radius directly in pixels. Both painters save and restore the Cairo state around their work.
 */
#include "platform/gtk/PurchaseMarks.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "platform/gtk/GameStyle.h"

namespace platform::gtk {

namespace {
constexpr double kRowY = 49, kHeight = 32;
constexpr double kPendingX = 236, kPendingW = 132;
constexpr double kRefusedW = 92, kGap = 8;
}  // namespace

// The pending box spans x 236 to 368 and is returned even when hidden, with `shown` false. With
// pending shown, the refused box starts at 228 - 92 = 136, otherwise at 368 - 92 = 276, flush with
// the same right edge.
MarkBox markBox(PurchaseMark mark, bool pendingShown, bool refusedShown) {
    if (mark == PurchaseMark::Pending) return {kPendingX, kRowY, kPendingW, kHeight, pendingShown};
    // Left of the pending mark, or in its place when it does not show.
    const double right = pendingShown ? kPendingX - kGap : kPendingX + kPendingW;
    return {right - kRefusedW, kRowY, kRefusedW, kHeight, refusedShown};
}

std::string markText(PurchaseMark mark, int count) {
    if (mark == PurchaseMark::Refused) return "未反映";
    // A count of 1 or less gives the bare word; the refused mark ignores the count.
    return count > 1 ? "反映待ち " + std::to_string(count) : "反映待ち";
}

void paintMark(cairo_t* cr, PurchaseMark mark, const MarkBox& box, double s, int count) {
    if (!box.shown) return;
    const double x = box.x * s, y = box.y * s, w = box.w * s, h = box.h * s, r = h / 2;
    cairo_save(cr);
    // cairo_save does not cover the path, so a leftover one would be joined to the badge.
    cairo_new_path(cr);
    // Cairo's angles grow clockwise on screen. This arc runs from the bottom over the left to the
    // top, the next from the top over the right to the bottom; Cairo adds the straight edges
    // between them.
    cairo_arc(cr, x + r, y + r, r, M_PI / 2, 3 * M_PI / 2);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, M_PI / 2);
    cairo_close_path(cr);
    const bool pending = mark == PurchaseMark::Pending;
    if (pending) {
        cairo_set_source_rgb(cr, 1.0, 0.62, 0.18);
    } else {
        cairo_set_source_rgb(cr, 0.82, 0.18, 0.22);
    }
    cairo_fill_preserve(cr);
    // Keeps the frame at least one pixel wide: at scale 0.25 it would be half a pixel.
    cairo_set_line_width(cr, std::max(1.0, 2 * s));
    cairo_set_source_rgb(cr, kGold.r, kGold.g, kGold.b);
    cairo_stroke(cr);

    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, kGameFontFamily);
    pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    // An absolute size counts in device units rather than points, so the text scales with the box
    // whatever the font resolution.
    pango_font_description_set_absolute_size(font, std::max(1.0, 19 * s) * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    const std::string text = markText(mark, count);
    pango_layout_set_text(layout, text.c_str(), -1);
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(layout, &tw, &th);
    cairo_move_to(cr, x + (w - tw) / 2.0, y + (h - th) / 2.0);
    if (pending) {
        cairo_set_source_rgb(cr, 0.16, 0.08, 0.02);
    } else {
        cairo_set_source_rgb(cr, 1.0, 0.97, 0.92);
    }
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_restore(cr);
}

void paintPendingPaymentMark(cairo_t* cr, double x, double y, double r) {
    cairo_save(cr);
    // A dark face in a pale blue ring (the balance's colour), unlike the
    // amber and red badges.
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
    // y grows downward, so this hand points straight up; with r = 10 its tip lies 6.2 above the
    // centre.
    cairo_line_to(cr, x, y - r * 0.62);
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + r * 0.45, y + r * 0.12);
    cairo_stroke(cr);
    cairo_restore(cr);
}

}  // namespace platform::gtk
