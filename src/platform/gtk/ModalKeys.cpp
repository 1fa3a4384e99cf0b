#include "platform/gtk/ModalKeys.h"

#include <algorithm>
#include <utility>

namespace platform::gtk {

namespace {
// The layers holding keys, the latest last (the window is one main-thread
// GTK window; every holder is on the main thread).
std::vector<const ModalKeys*>& holders() {
    static std::vector<const ModalKeys*> list;
    return list;
}
}  // namespace

void ModalKeys::hold(GtkWidget* layer, std::vector<GtkWidget*> stops, GtkWidget* first) {
    release();
    GtkWidget* top = gtk_widget_get_toplevel(layer);
    if (!GTK_IS_WINDOW(top)) return;
    window_ = GTK_WIDGET(g_object_ref(top));
    layer_ = GTK_WIDGET(g_object_ref(layer));
    stops_ = std::move(stops);
    first_ = first;
    before_ = gtk_window_get_focus(GTK_WINDOW(window_));
    if (before_ != nullptr) g_object_add_weak_pointer(G_OBJECT(before_), reinterpret_cast<gpointer*>(&before_));
    // The window's "event" signal comes before its key handlers and before
    // the focused widget (the page) sees the key.
    g_signal_connect(window_, "event", G_CALLBACK(onEvent), this);
    holders().push_back(this);
    if (first_ != nullptr) gtk_widget_grab_focus(first_);
}

void ModalKeys::release() {
    if (window_ == nullptr) return;
    auto& list = holders();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    g_signal_handlers_disconnect_by_data(window_, this);
    GtkWidget* window = std::exchange(window_, nullptr);
    GtkWidget* layer = std::exchange(layer_, nullptr);
    GtkWidget* before = std::exchange(before_, nullptr);
    if (before != nullptr) g_object_remove_weak_pointer(G_OBJECT(before), reinterpret_cast<gpointer*>(&before_));
    stops_.clear();
    first_ = nullptr;
    // Back where it was, unless that went, or lay inside the layer going.
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    const bool focusInLayer = focus == nullptr || focus == layer || gtk_widget_is_ancestor(focus, layer);
    if (before != nullptr && focusInLayer && before != layer && !gtk_widget_is_ancestor(before, layer) &&
        gtk_widget_get_toplevel(before) == window && gtk_widget_is_sensitive(before) &&
        gtk_widget_get_visible(before) && gtk_widget_get_can_focus(before)) {
        gtk_widget_grab_focus(before);
    } else if (focusInLayer) {
        // The page takes it back when nothing holds it (the web view watches
        // for a window without a focus).
        gtk_window_set_focus(GTK_WINDOW(window), nullptr);
    }
    g_object_unref(layer);
    g_object_unref(window);
}

bool ModalKeys::heldIn(GtkWidget* window) {
    for (const ModalKeys* h : holders())
        if (h->window_ == window) return true;
    return false;
}

bool ModalKeys::isTop() const {
    const auto& list = holders();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if ((*it)->window_ == window_) return *it == this;
    return false;
}

bool ModalKeys::inside(GtkWidget* w) const {
    return w != nullptr && (w == layer_ || gtk_widget_is_ancestor(w, layer_));
}

void ModalKeys::moveFocus(int step) {
    std::vector<GtkWidget*> live;
    for (GtkWidget* w : stops_)
        if (gtk_widget_is_sensitive(w) && gtk_widget_get_visible(w)) live.push_back(w);
    if (live.empty()) return;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window_));
    const auto it = std::find(live.begin(), live.end(), focus);
    const int n = static_cast<int>(live.size());
    const int at = it == live.end() ? (step > 0 ? -1 : 0) : static_cast<int>(it - live.begin());
    gtk_widget_grab_focus(live[static_cast<std::size_t>(((at + step) % n + n) % n)]);
}

gboolean ModalKeys::onEvent(GtkWidget*, GdkEvent* event, gpointer self) {
    auto* m = static_cast<ModalKeys*>(self);
    if (event->type != GDK_KEY_PRESS && event->type != GDK_KEY_RELEASE) return FALSE;
    if (!m->isTop()) return FALSE;
    // The keys go to the layer: back into it when the focus got out.
    if (!m->inside(gtk_window_get_focus(GTK_WINDOW(m->window_)))) {
        if (m->first_ != nullptr && gtk_widget_get_visible(m->first_)) gtk_widget_grab_focus(m->first_);
        if (!m->inside(gtk_window_get_focus(GTK_WINDOW(m->window_)))) return TRUE;
    }
    switch (event->key.keyval) {
        case GDK_KEY_Tab:
        case GDK_KEY_KP_Tab:
        case GDK_KEY_ISO_Left_Tab:
        case GDK_KEY_Left:
        case GDK_KEY_Right:
        case GDK_KEY_Up:
        case GDK_KEY_Down:
        case GDK_KEY_KP_Left:
        case GDK_KEY_KP_Right:
        case GDK_KEY_KP_Up:
        case GDK_KEY_KP_Down: {
            if (event->type == GDK_KEY_PRESS) {
                const guint k = event->key.keyval;
                const bool back = k == GDK_KEY_ISO_Left_Tab || k == GDK_KEY_Left || k == GDK_KEY_Up ||
                                  k == GDK_KEY_KP_Left || k == GDK_KEY_KP_Up ||
                                  ((k == GDK_KEY_Tab || k == GDK_KEY_KP_Tab) && (event->key.state & GDK_SHIFT_MASK));
                m->moveFocus(back ? -1 : 1);
                gtk_window_set_focus_visible(GTK_WINDOW(m->window_), TRUE);
            }
            return TRUE;
        }
        default: return FALSE;  // on to the focused button of the layer
    }
}

}  // namespace platform::gtk
