// The store's purchase screen in the desktop window: a modal panel in the
// game's style (dark panel, gold frame) with the product's title and price
// and two buttons, Buy and Cancel, over a layer that keeps taps from the
// game below. It is part of the window, so screenshots show it.
//
// Each shown dialog's `done` runs exactly once: true on Buy; false on
// Cancel or the back key (Escape, which then goes no further), when the
// window goes (closing the window is a cancel), when the dialog object goes,
// or when another dialog replaces it.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace platform::gtk {

class PurchaseDialog {
public:
    explicit PurchaseDialog(GtkOverlay* overlay);
    ~PurchaseDialog();
    PurchaseDialog(const PurchaseDialog&) = delete;
    PurchaseDialog& operator=(const PurchaseDialog&) = delete;

    void show(const std::string& title, const std::string& price, std::function<void(bool buy)> done);
    // Presses Buy (true) or Cancel (false) on the dialog shown; false when
    // none shows.
    bool press(bool buy);

    bool showing() const { return layer_ != nullptr; }
    // The title of the dialog shown, empty when none.
    const std::string& title() const { return title_; }

private:
    static void onOverlayDestroyed(GtkWidget*, gpointer self);
    static gboolean onWindowEvent(GtkWidget*, GdkEvent* event, gpointer self);
    void close(bool buy);

    GtkOverlay* overlay_ = nullptr;  // null once the window went
    GtkWidget* layer_ = nullptr;
    GtkWidget* keyWindow_ = nullptr;  // the toplevel whose keys the shown dialog takes
    std::string title_;
    std::function<void(bool)> done_;
};

}  // namespace platform::gtk
