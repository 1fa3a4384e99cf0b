// Finding the window's widgets by their names in the end-to-end tests.
#pragma once

#include <gtk/gtk.h>

namespace e2e {

// The widget named `name` in `w` or below it, or null; with `shownOnly`,
// only among widgets that are shown.
inline GtkWidget* named(GtkWidget* w, const char* name, bool shownOnly = false) {
    if (shownOnly && !gtk_widget_get_visible(w)) return nullptr;
    if (g_strcmp0(gtk_widget_get_name(w), name) == 0) return w;
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(w)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* c = children; c != nullptr && found == nullptr; c = c->next)
            found = named(GTK_WIDGET(c->data), name, shownOnly);
        g_list_free(children);
    }
    return found;
}

}  // namespace e2e
