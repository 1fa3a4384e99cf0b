/*
 * Puts up to two widgets on top of a GtkOverlay: a modal busy panel and a notice that lets taps
 * through. An empty text removes either one. A new busy text rebuilds its panel, while a new
 * notice text is set on the label in place. The class holds its own reference on the overlay and
 * on both widgets, and gives them back through drop() and the destructor.
 */
#include "platform/gtk/PurchaseLayers.h"

#include <utility>

#include "platform/gtk/GameStyle.h"
#include "platform/gtk/PhraseBreaks.h"

namespace platform::gtk {

namespace {

// Clears the member first, then destroys the widget, which takes it out of its parent, and last
// gives up the reference taken with g_object_ref_sink. Null is a no-op.
void drop(GtkWidget*& w) {
    if (GtkWidget* old = std::exchange(w, nullptr)) {
        gtk_widget_destroy(old);
        g_object_unref(old);
    }
}

}  // namespace

PurchaseLayers::PurchaseLayers(GtkOverlay* overlay) : overlay_(overlay) { g_object_ref(overlay_); }

PurchaseLayers::~PurchaseLayers() {
    drop(busy_);
    drop(notice_);
    g_object_unref(overlay_);
}

void PurchaseLayers::setBusy(const std::string& text) {
    // Repeating the text shown keeps the panel, so its spinner runs on without a restart. An empty
    // text with nothing shown also ends here.
    if (text == busyText_ && (busy_ != nullptr) == !text.empty()) return;
    busyText_ = text;
    drop(busy_);
    if (text.empty()) return;
    GtkWidget* panel = gamePanel(300);
    GtkWidget* spinner = gtk_spinner_new();
    const int size = static_cast<int>(48 * gameStyleScale());
    gtk_widget_set_size_request(spinner, size, size);
    gtk_widget_set_halign(spinner, GTK_ALIGN_CENTER);
    gtk_spinner_start(GTK_SPINNER(spinner));
    gtk_box_pack_start(GTK_BOX(panel), spinner, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(panel), gameText(text), FALSE, FALSE, 0);
    gtk_widget_set_size_request(panel, static_cast<int>(300 * gameStyleScale()), -1);
    // Read out as it comes ("通信中…").
    setAnnounced(panel, overlay_, ATK_ROLE_NOTIFICATION, text);
    busy_ = gameModalLayer(panel);
    g_object_ref_sink(busy_);
    gtk_overlay_add_overlay(overlay_, busy_);
    gtk_widget_show_all(busy_);
}

void PurchaseLayers::setNotice(const std::string& text, int bottom) {
    if (text.empty()) {
        drop(notice_);
        // The label is a child of the notice and went with it.
        noticeLabel_ = nullptr;
        return;
    }
    if (notice_ == nullptr) {
        notice_ = gamePanel(520);
        g_object_ref_sink(notice_);
        noticeLabel_ = gameText(text);
        gtk_box_pack_start(GTK_BOX(notice_), noticeLabel_, FALSE, FALSE, 0);
        setAnnounced(notice_, overlay_, ATK_ROLE_NOTIFICATION, text);
        gtk_widget_set_halign(notice_, GTK_ALIGN_CENTER);
        gtk_widget_set_valign(notice_, GTK_ALIGN_END);
        gtk_overlay_add_overlay(overlay_, notice_);
        // Non-modal: taps go through to what is below.
        gtk_overlay_set_overlay_pass_through(overlay_, notice_, TRUE);
        gtk_widget_show_all(notice_);
    } else {
        setPhraseText(GTK_LABEL(noticeLabel_), text);
    }
    // setAnnounced runs only on creation, so the accessible name is renewed here for later texts.
    atk_object_set_name(gtk_widget_get_accessible(notice_), text.c_str());
    gtk_widget_set_size_request(notice_, static_cast<int>(520 * gameStyleScale()), -1);
    // Worked out on each call, so a changed scale or footer takes effect: bottom 60 at scale 1
    // gives 84.
    gtk_widget_set_margin_bottom(notice_, bottom + static_cast<int>(24 * gameStyleScale()));
}

}  // namespace platform::gtk
