// Holds a window's keyboard inside a modal layer (an alert, the purchase
// sheet) while it shows, as its dimmed layer holds the pointer: Tab, Shift+Tab
// and the arrow keys move among the layer's buttons only, every other key
// goes to the focused button of the layer (so nothing typed reaches the page
// below, and nothing is kept to be replayed into it later), and when the
// layer goes the focus returns to where it was before it came.
//
// Layers may lie over each other (an alert over the sheet): the one that
// came last holds the keys until it goes.
#pragma once

#include <gtk/gtk.h>

#include <vector>

namespace platform::gtk {

class ModalKeys {
public:
    ModalKeys() = default;
    ~ModalKeys() { release(); }
    ModalKeys(const ModalKeys&) = delete;
    ModalKeys& operator=(const ModalKeys&) = delete;

    // Starts holding the keys of `layer`'s window among `stops` (in Tab
    // order), with the focus on `first` (one of them). Remembers where the
    // focus was. `layer` must be in its window already.
    void hold(GtkWidget* layer, std::vector<GtkWidget*> stops, GtkWidget* first);
    // Stops holding; the focus goes back where it was (when that widget is
    // still there to take it). Nothing when not holding.
    void release();
    bool holding() const { return window_ != nullptr; }

    // Whether a modal layer holds the keys of `window` now.
    static bool heldIn(GtkWidget* window);

private:
    static gboolean onEvent(GtkWidget*, GdkEvent* event, gpointer self);
    bool isTop() const;
    bool inside(GtkWidget* w) const;
    void moveFocus(int step);

    GtkWidget* window_ = nullptr;
    GtkWidget* layer_ = nullptr;
    std::vector<GtkWidget*> stops_;
    GtkWidget* first_ = nullptr;
    GtkWidget* before_ = nullptr;  // weak: where the focus was
};

}  // namespace platform::gtk
