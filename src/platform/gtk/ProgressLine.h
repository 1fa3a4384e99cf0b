// The load progress line of the desktop window: a thin gold line over the
// page's top edge that grows with the page's load progress. When no
// progress comes for half a second (a server slow to answer), a bright
// stripe starts to run along it on its own, and keeps running until the load
// ends or fails, so a stalled load never looks like a hung window. Taps go
// through it.
#pragma once

#include <gtk/gtk.h>

namespace platform::gtk {

class ProgressLine {
public:
    // The line lies in `overlay` (over what is added before it).
    explicit ProgressLine(GtkOverlay* overlay);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // `progress` from 0 to 1 while a page loads, below 0 for none (the line
    // goes). True when the line appeared or went.
    bool set(double progress);
    double progress() const { return progress_; }
    bool shown() const { return progress_ >= 0; }
    // Whether the stripe runs (no progress came for half a second).
    bool moving() const { return tick_ != 0; }
    // Its middle `top` pixels below the screen's top edge, `thickness` thick.
    void place(int top, int thickness);
    GtkWidget* widget() const { return widget_; }

private:
    static gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer self);
    void watchForStall();
    void stop();

    GtkWidget* widget_ = nullptr;
    double progress_ = -1;
    int top_ = -1;
    guint stallTimer_ = 0;  // fires when no progress came for half a second
    guint tick_ = 0;        // redraws the running stripe every display frame
    gint64 movingSinceUs_ = 0;
};

}  // namespace platform::gtk
