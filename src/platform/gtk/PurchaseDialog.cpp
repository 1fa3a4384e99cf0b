#include "platform/gtk/PurchaseDialog.h"

#include <utility>

#include "platform/gtk/GameStyle.h"

namespace platform::gtk {

PurchaseDialog::PurchaseDialog(GtkOverlay* overlay) : overlay_(overlay) {
    g_object_ref(overlay_);
    g_signal_connect(overlay_, "destroy", G_CALLBACK(onOverlayDestroyed), this);
}

PurchaseDialog::~PurchaseDialog() {
    close(false);
    if (overlay_ != nullptr) {
        g_signal_handlers_disconnect_by_data(overlay_, this);
        g_object_unref(overlay_);
    }
}

void PurchaseDialog::onOverlayDestroyed(GtkWidget*, gpointer self) {
    auto* d = static_cast<PurchaseDialog*>(self);
    // The window is going: the purchase is canceled.
    d->close(false);
    g_signal_handlers_disconnect_by_data(d->overlay_, d);
    g_object_unref(std::exchange(d->overlay_, nullptr));
}

void PurchaseDialog::show(const std::string& title, const std::string& price, std::function<void(bool)> done) {
    close(false);
    if (overlay_ == nullptr) {
        if (done) done(false);
        return;
    }
    title_ = title;
    done_ = std::move(done);

    GtkWidget* panel = gamePanel(560);
    gtk_box_pack_start(GTK_BOX(panel), gameText(title), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(panel), gameText(price), FALSE, FALSE, 0);
    // The buttons one above the other, so two of the game's wide buttons fit
    // the narrow phone-shaped window.
    GtkWidget* buy = gameButton("Buy");
    GtkWidget* cancel = gameButton("Cancel");
    gtk_box_pack_start(GTK_BOX(panel), buy, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(panel), cancel, FALSE, FALSE, 0);
    g_signal_connect(buy, "clicked",
                     G_CALLBACK(+[](GtkButton*, gpointer self) { static_cast<PurchaseDialog*>(self)->press(true); }),
                     this);
    g_signal_connect(cancel, "clicked",
                     G_CALLBACK(+[](GtkButton*, gpointer self) { static_cast<PurchaseDialog*>(self)->press(false); }),
                     this);

    layer_ = gameModalLayer(panel);
    g_object_ref_sink(layer_);
    // Added last, so it lies over the page, the chrome and any alert.
    gtk_overlay_add_overlay(overlay_, layer_);
    gtk_widget_show_all(layer_);
    // Enter cancels: buying takes a deliberate click.
    gtk_widget_grab_focus(cancel);
    // The window's "event" signal comes before its key handlers, so the back
    // key reaches the dialog and not the page below it.
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(overlay_));
    if (GTK_IS_WINDOW(top)) {
        keyWindow_ = GTK_WIDGET(g_object_ref(top));
        g_signal_connect(keyWindow_, "event", G_CALLBACK(onWindowEvent), this);
    }
}

gboolean PurchaseDialog::onWindowEvent(GtkWidget*, GdkEvent* event, gpointer self) {
    if ((event->type != GDK_KEY_PRESS && event->type != GDK_KEY_RELEASE) || event->key.keyval != GDK_KEY_Escape) {
        return FALSE;
    }
    if (event->type == GDK_KEY_PRESS) static_cast<PurchaseDialog*>(self)->press(false);
    return TRUE;
}

bool PurchaseDialog::press(bool buy) {
    if (layer_ == nullptr) return false;
    close(buy);
    return true;
}

void PurchaseDialog::close(bool buy) {
    GtkWidget* layer = std::exchange(layer_, nullptr);
    std::function<void(bool)> done = std::exchange(done_, nullptr);
    title_.clear();
    if (GtkWidget* top = std::exchange(keyWindow_, nullptr)) {
        g_signal_handlers_disconnect_by_data(top, this);
        g_object_unref(top);
    }
    if (layer != nullptr) {
        // The buttons' handlers go with the layer; none may run after this.
        gtk_widget_destroy(layer);
        g_object_unref(layer);
    }
    if (done) done(buy);
}

}  // namespace platform::gtk
