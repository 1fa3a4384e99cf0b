/*
 * Draws a thin bar across the top of a GtkOverlay whose filled part follows a progress value, and
 * animates it once that value stops changing. Control starts in set(), which stores the value,
 * shows or hides the widget and restarts a one-shot timer. If the timer fires, it installs a frame
 * tick callback, and its id tick_ is the flag that makes onDraw() paint the moving stripe. place()
 * changes the position and thickness independently of the progress.
 */
#include "platform/gtk/ProgressLine.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/Trace.h"
#include "platform/gtk/GameStyle.h"

namespace platform::gtk {

namespace {
constexpr guint kStallMs = 500;
// One run of the stripe from the left edge to the right.
constexpr double kStripeSeconds = 1.2;
}  // namespace

ProgressLine::ProgressLine(GtkOverlay* overlay) {
    widget_ = gtk_drawing_area_new();
    gtk_widget_set_valign(widget_, GTK_ALIGN_START);
    gtk_widget_set_halign(widget_, GTK_ALIGN_FILL);
    // Keeps a gtk_widget_show_all() on the window from revealing the line; its visibility is
    // decided in set() alone.
    gtk_widget_set_no_show_all(widget_, TRUE);
    gtk_overlay_add_overlay(overlay, widget_);
    // Pass-through is a property of the overlay's child, so it can be set only after the widget
    // was added.
    gtk_overlay_set_overlay_pass_through(overlay, widget_, TRUE);
    g_signal_connect(widget_, "draw", G_CALLBACK(onDraw), this);
}

// The timer and the draw handler hold a raw pointer to this object, so both must be gone before
// its memory is.
ProgressLine::~ProgressLine() {
    if (stallTimer_ != 0) g_source_remove(stallTimer_);
    if (tick_ != 0) gtk_widget_remove_tick_callback(widget_, tick_);
    g_signal_handlers_disconnect_by_data(widget_, this);
}

// Negative values all become -1 and values above 1 become 1, so repeats compare equal and return
// early. A repeated value does not restart the stall timer: after set(0.3) twice, the time still
// counts from the first call.
bool ProgressLine::set(double progress) {
    progress = progress < 0 ? -1 : std::min(progress, 1.0);
    if (progress == progress_) return false;
    // Must be read before progress_ changes, because shown() is computed from it.
    const bool wasShown = shown();
    progress_ = progress;
    gtk_widget_queue_draw(widget_);
    if (!shown()) {
        stop();
        gtk_widget_set_visible(widget_, FALSE);
        return wasShown;
    }
    // Progress came: the half second starts again (a stripe that runs
    // already keeps running until the load ends).
    if (!moving()) watchForStall();
    if (wasShown) return false;
    gtk_widget_set_visible(widget_, TRUE);
    return true;
}

void ProgressLine::watchForStall() {
    if (stallTimer_ != 0) g_source_remove(stallTimer_);
    stallTimer_ = g_timeout_add(
        kStallMs,
        [](gpointer self) -> gboolean {
            auto* line = static_cast<ProgressLine*>(self);
            // Returning G_SOURCE_REMOVE ends this source, so its id is cleared; otherwise a later
            // set() or stop() would try to remove it again.
            line->stallTimer_ = 0;
            // The stripe's clock starts here, so its first run begins just outside the left edge.
            line->movingSinceUs_ = g_get_monotonic_time();
            line->tick_ = gtk_widget_add_tick_callback(
                line->widget_,
                [](GtkWidget* w, GdkFrameClock*, gpointer) -> gboolean {
                    gtk_widget_queue_draw(w);
                    return G_SOURCE_CONTINUE;
                },
                nullptr, nullptr);
            engine::trace("progress_line_moving");
            return G_SOURCE_REMOVE;
        },
        this);
}

// Zeroing the ids makes moving() false again, so the next load starts with a plain line and a
// fresh timer.
void ProgressLine::stop() {
    if (stallTimer_ != 0) g_source_remove(std::exchange(stallTimer_, 0));
    if (tick_ != 0) gtk_widget_remove_tick_callback(widget_, std::exchange(tick_, 0));
}

void ProgressLine::place(int top, int thickness) {
    if (top == top_ && gtk_widget_get_allocated_height(widget_) == thickness) return;
    top_ = top;
    // GTK places the line by its upper edge, so half the thickness comes off: top 100 and
    // thickness 6 give a margin of 97. Near the screen's edge the margin stops at 0.
    gtk_widget_set_margin_top(widget_, std::max(0, top - thickness / 2));
    gtk_widget_set_size_request(widget_, -1, thickness);
}

gboolean ProgressLine::onDraw(GtkWidget* widget, cairo_t* cr, gpointer self) {
    auto* line = static_cast<ProgressLine*>(self);
    if (!line->shown()) return TRUE;
    const double width = gtk_widget_get_allocated_width(widget);
    const double h = gtk_widget_get_allocated_height(widget);
    // Something shows at once, even before WebKit's first estimate.
    const double done = width * std::max(0.04, line->progress_);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
    cairo_rectangle(cr, 0, 0, width, h);
    cairo_fill(cr);
    // The gradient spans just the filled part, so its brightest end sits at the front of the line
    // at any progress.
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, done, 0);
    cairo_pattern_add_color_stop_rgb(p, 0, kGoldDeep.r, kGoldDeep.g, kGoldDeep.b);
    cairo_pattern_add_color_stop_rgb(p, 1, 1.0, 0.93, 0.62);
    cairo_set_source(cr, p);
    cairo_rectangle(cr, 0, 0, done, h);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    if (line->moving()) {
        // A bright stripe, a third of the line long with soft ends, that
        // runs from the left edge out of the right one and starts again.
        const double seconds = (g_get_monotonic_time() - line->movingSinceUs_) / 1e6;
        const double phase = std::fmod(seconds, kStripeSeconds) / kStripeSeconds;
        const double stripe = width / 3;
        const double x = -stripe + phase * (width + stripe);
        cairo_pattern_t* s = cairo_pattern_create_linear(x, 0, x + stripe, 0);
        cairo_pattern_add_color_stop_rgba(s, 0, 1.0, 0.95, 0.75, 0);
        cairo_pattern_add_color_stop_rgba(s, 0.5, 1.0, 0.95, 0.75, 1);
        cairo_pattern_add_color_stop_rgba(s, 1, 1.0, 0.95, 0.75, 0);
        cairo_set_source(cr, s);
        cairo_rectangle(cr, x, 0, stripe, h);
        cairo_fill(cr);
        cairo_pattern_destroy(s);
    }
    return TRUE;
}

}  // namespace platform::gtk
