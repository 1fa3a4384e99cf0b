#include "platform/gtk/PurchaseDialog.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/gtk/GameStyle.h"
#include "text/Text.h"

namespace platform::gtk {

namespace {

// "1,200" for 1200.
std::string grouped(int value) { return text::groupDigits(value); }

struct SheetTexts {
    std::string points, total;
    const char* buy;
    const char* cancel;
    const char* later;
};

SheetTexts textsFor(SheetLanguage language, const PurchaseOffer& o) {
    const bool bonus = o.bonus > 0 && o.points > 0;
    const std::string points = o.points > 0 ? grouped(o.points) + " SP" : "";
    const std::string total = bonus ? grouped(o.points + o.bonus) + " SP" : "";
    if (language == SheetLanguage::English) {
        return {bonus ? points + " + " + grouped(o.bonus) + " bonus SP" : points, bonus ? total + " in total" : "",
                "Buy", "Cancel", "Pay later"};
    }
    return {bonus ? points + " ＋ボーナス " + grouped(o.bonus) + " SP" : points, bonus ? "合計 " + total : "",
            "購入する", "キャンセル", "あとで支払う"};
}

}  // namespace

// The first variable with a value decides alone, and later ones are not consulted: LC_ALL
// "en_US.UTF-8" is cut to "en" and gives English even when LANG is "ja_JP.UTF-8".
SheetLanguage sheetLanguage(const char* lcAll, const char* lcMessages, const char* lang) {
    const char* locale = nullptr;
    for (const char* v : {lcAll, lcMessages, lang}) {
        if (v != nullptr && *v != '\0') {
            locale = v;
            break;
        }
    }
    if (locale == nullptr) return SheetLanguage::Japanese;
    const std::string name(locale);
    // The language is what comes before the territory, codeset or modifier.
    const std::string language = name.substr(0, name.find_first_of("_.@"));
    // The comparison is made after the cut, so "C.UTF-8" counts as "C" here.
    if (language == "ja" || language == "C" || language == "POSIX") return SheetLanguage::Japanese;
    return SheetLanguage::English;
}

SheetLanguage systemSheetLanguage() {
    return sheetLanguage(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

PurchaseDialog::PurchaseDialog(GtkOverlay* overlay, SheetLanguage language) : overlay_(overlay), language_(language) {
    g_object_ref(overlay_);
    g_signal_connect(overlay_, "destroy", G_CALLBACK(onOverlayDestroyed), this);
    g_signal_connect_after(overlay_, "size-allocate", G_CALLBACK(onOverlayAllocated), this);
}

PurchaseDialog::~PurchaseDialog() {
    close(SheetAnswer::Cancel);
    if (overlay_ != nullptr) {
        g_signal_handlers_disconnect_by_data(overlay_, this);
        g_object_unref(overlay_);
    }
}

void PurchaseDialog::onOverlayDestroyed(GtkWidget*, gpointer self) {
    auto* d = static_cast<PurchaseDialog*>(self);
    // The window is going: the purchase is canceled.
    d->close(SheetAnswer::Cancel);
    g_signal_handlers_disconnect_by_data(d->overlay_, d);
    g_object_unref(std::exchange(d->overlay_, nullptr));
}

void PurchaseDialog::show(const PurchaseOffer& offer, std::function<void(bool)> done) {
    open(offer, false, [done = std::move(done)](SheetAnswer a) {
        if (done) done(a == SheetAnswer::Buy);
    });
}

void PurchaseDialog::showWithPayLater(const PurchaseOffer& offer, std::function<void(SheetAnswer)> done) {
    open(offer, true, std::move(done));
}

void PurchaseDialog::open(const PurchaseOffer& offer, bool payLater, std::function<void(SheetAnswer)> done) {
    close(SheetAnswer::Cancel);
    if (overlay_ == nullptr) {
        if (done) done(SheetAnswer::Cancel);
        return;
    }
    title_ = offer.title;
    done_ = std::move(done);
    const SheetTexts texts = textsFor(language_, offer);

    GtkWidget* panel = gamePanel(560);
    // For screen readers a dialog named by the product, with its buttons
    // (one before it shows, so it is announced as one).
    setAnnounced(panel, overlay_, ATK_ROLE_DIALOG, offer.title);
    atk_object_set_description(gtk_widget_get_accessible(panel),
                               (texts.points.empty() ? offer.price : texts.points + " " + offer.price).c_str());
    panel_ = panel;
    laidOutAt_ = gameStyleScale();
    // What it is, what it gives, and what it costs, then the answers.
    GtkWidget* about = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(about), gameText(offer.title, TextRole::Title), FALSE, FALSE, 0);
    if (!texts.points.empty())
        gtk_box_pack_start(GTK_BOX(about), gameText(texts.points, TextRole::Detail), FALSE, FALSE, 0);
    if (!texts.total.empty()) gtk_box_pack_start(GTK_BOX(about), gameText(texts.total), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(panel), about, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(panel), gameText(offer.price, TextRole::Highlight), FALSE, FALSE, 0);
    // The buttons one above the other, so two of the game's wide buttons fit
    // the narrow phone-shaped window; the gold one buys.
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_VERTICAL, static_cast<int>(18 * gameStyleScale() + 0.5));
    buy_ = gameButton(texts.buy, ButtonRole::Primary);
    cancel_ = gameButton(texts.cancel, ButtonRole::Secondary);
    gtk_widget_set_name(buy_, "BuyButton");
    gtk_widget_set_name(cancel_, "CancelButton");
    gtk_box_pack_start(GTK_BOX(buttons), buy_, FALSE, FALSE, 0);
    if (payLater) {
        later_ = gameButton(texts.later, ButtonRole::Secondary);
        gtk_widget_set_name(later_, "PayLaterButton");
        gtk_box_pack_start(GTK_BOX(buttons), later_, FALSE, FALSE, 0);
        g_signal_connect(later_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                             static_cast<PurchaseDialog*>(self)->pressButton(SheetAnswer::PayLater);
                         }),
                         this);
    }
    gtk_box_pack_start(GTK_BOX(buttons), cancel_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(panel), buttons, FALSE, FALSE, 0);
    buttons_ = buttons;
    g_signal_connect(
        buy_, "clicked",
        G_CALLBACK(+[](GtkButton*, gpointer self) { static_cast<PurchaseDialog*>(self)->pressButton(true); }), this);
    g_signal_connect(
        cancel_, "clicked",
        G_CALLBACK(+[](GtkButton*, gpointer self) { static_cast<PurchaseDialog*>(self)->pressButton(false); }), this);

    layer_ = gameModalLayer(panel);
    g_object_ref_sink(layer_);
    // Added last, so it lies over the page, the chrome and any alert.
    gtk_overlay_add_overlay(overlay_, layer_);
    gtk_widget_show_all(layer_);
    // Enter cancels: buying takes a deliberate click. Tab moves between the
    // sheet's buttons only (Pay later too when it shows), and keys typed
    // meanwhile never reach the page.
    std::vector<GtkWidget*> stops = {buy_};
    if (later_ != nullptr) stops.push_back(later_);
    stops.push_back(cancel_);
    keys_.hold(layer_, std::move(stops), cancel_);
    hold_.start();
    // The window's "event" signal comes before its key handlers, so the back
    // key reaches the dialog and not the page below it.
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(overlay_));
    if (GTK_IS_WINDOW(top)) {
        keyWindow_ = GTK_WIDGET(g_object_ref(top));
        g_signal_connect(keyWindow_, "event", G_CALLBACK(onWindowEvent), this);
    }
}

// TRUE stops the event here, FALSE lets it go on to the window. Escape acts on the press; a
// release that arrives while the sheet shows is only swallowed, such as one whose press came
// before the sheet opened.
gboolean PurchaseDialog::onWindowEvent(GtkWidget*, GdkEvent* event, gpointer self) {
    if ((event->type != GDK_KEY_PRESS && event->type != GDK_KEY_RELEASE) || event->key.keyval != GDK_KEY_Escape) {
        return FALSE;
    }
    if (event->type == GDK_KEY_PRESS) static_cast<PurchaseDialog*>(self)->press(false);
    return TRUE;
}

void PurchaseDialog::onOverlayAllocated(GtkWidget*, GdkRectangle*, gpointer self) {
    auto* d = static_cast<PurchaseDialog*>(self);
    if (d->panel_ == nullptr || gameStyleScale() == d->laidOutAt_ || d->relayoutIdle_ != 0) return;
    // Sizes set during an allocation are not laid out again: set them once
    // it is over.
    d->relayoutIdle_ = g_idle_add(
        [](gpointer data) -> gboolean {
            auto* dialog = static_cast<PurchaseDialog*>(data);
            dialog->relayoutIdle_ = 0;
            dialog->relayout();
            return G_SOURCE_REMOVE;
        },
        d);
}

void PurchaseDialog::relayout() {
    if (panel_ == nullptr || gameStyleScale() == laidOutAt_) return;
    // The style sheet follows the window's scale (text, padding, frame);
    // the sizes set on the widgets follow it here.
    laidOutAt_ = gameStyleScale();
    gtk_widget_set_size_request(panel_, static_cast<int>(560 * laidOutAt_ + 0.5), -1);
    gtk_box_set_spacing(GTK_BOX(panel_), std::max(1, static_cast<int>(34 * laidOutAt_ + 0.5)));
    gtk_box_set_spacing(GTK_BOX(buttons_), static_cast<int>(18 * laidOutAt_ + 0.5));
}

bool PurchaseDialog::pressButton(SheetAnswer a) {
    if (layer_ == nullptr || hold_.holding()) return false;
    return answer(a);
}

bool PurchaseDialog::answer(SheetAnswer a) {
    if (layer_ == nullptr || (a == SheetAnswer::PayLater && later_ == nullptr)) return false;
    close(a);
    return true;
}

void PurchaseDialog::close(SheetAnswer a) {
    GtkWidget* layer = std::exchange(layer_, nullptr);
    buy_ = cancel_ = later_ = nullptr;
    panel_ = buttons_ = nullptr;
    if (relayoutIdle_ != 0) g_source_remove(std::exchange(relayoutIdle_, 0u));
    std::function<void(SheetAnswer)> done = std::exchange(done_, nullptr);
    title_.clear();
    if (GtkWidget* top = std::exchange(keyWindow_, nullptr)) {
        g_signal_handlers_disconnect_by_data(top, this);
        g_object_unref(top);
    }
    // The focus goes back where it was before the sheet came.
    keys_.release();
    if (layer != nullptr) {
        // The buttons' handlers go with the layer; none may run after this.
        gtk_widget_destroy(layer);
        g_object_unref(layer);
    }
    if (done) done(a);
}

}  // namespace platform::gtk
