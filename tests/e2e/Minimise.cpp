/*
 * Sends the map and unmap requests straight to the X server, so GTK learns of the change only from
 * the events that come back.
 */
#include "Minimise.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace e2e {

void minimiseLikeAWindowManager(GtkWindow* window, bool on) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
    if (gw == nullptr || !GDK_IS_X11_WINDOW(gw)) return;
    if (on) {
        XUnmapWindow(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw));
    } else {
        XMapWindow(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw));
    }
    // Xlib queues requests, so without this one could stay unsent while the caller waits.
    XFlush(GDK_WINDOW_XDISPLAY(gw));
}

}  // namespace e2e
