#include "platform/gtk/GameAlerts.h"

#include <algorithm>
#include <utility>

#include "platform/gtk/GameStyle.h"

namespace platform::gtk {

namespace {
constexpr double kPanelWidth = 560;  // canvas units
}  // namespace

GameAlerts::GameAlerts(GtkOverlay* overlay) : overlay_(overlay) { g_object_ref(overlay_); }

GameAlerts::~GameAlerts() {
    dismissAll();
    g_object_unref(overlay_);
}

void GameAlerts::show(const std::string& text, std::function<void()> done) {
    queue_.push_back({text, std::move(done)});
    if (layer_ == nullptr) present();
}

void GameAlerts::present() {
    if (queue_.empty()) return;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    if (current_.note.empty()) {
        for (auto it = notes_.begin(); it != notes_.end(); ++it) {
            if (it->first != current_.text) continue;
            current_.note = std::move(it->second);
            notes_.erase(it);
            break;
        }
    }
    GtkWidget* panel = gamePanel(kPanelWidth);
    panel_ = panel;
    // For screen readers an alert with its text, read out as it comes (it
    // is one before it shows).
    AtkObject* a = gtk_widget_get_accessible(panel);
    atk_object_set_role(a, ATK_ROLE_ALERT);
    atk_object_set_name(a, current_.text.c_str());
    gtk_box_pack_start(GTK_BOX(panel), gameText(current_.text), FALSE, FALSE, 0);
    GtkWidget* ok = gameButton("OK");
    gtk_box_pack_start(GTK_BOX(panel), ok, FALSE, FALSE, 0);
    g_signal_connect(ok, "clicked",
                     G_CALLBACK(+[](GtkButton*, gpointer self) { static_cast<GameAlerts*>(self)->answer(); }), this);
    // The note lies under the box, as part of the window's chrome.
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, static_cast<int>(16 * gameStyleScale()));
    gtk_box_pack_start(GTK_BOX(column), panel, FALSE, FALSE, 0);
    noteLabel_ = gameText(current_.note);
    gtk_style_context_add_class(gtk_widget_get_style_context(noteLabel_), "quorvel-note");
    gtk_widget_set_size_request(noteLabel_, static_cast<int>(kPanelWidth * gameStyleScale()), -1);
    gtk_box_pack_start(GTK_BOX(column), noteLabel_, FALSE, FALSE, 0);
    layer_ = gameModalLayer(column);
    g_object_ref_sink(layer_);
    relayout();
    // Added last, so it lies over the page and everything else in the window.
    gtk_overlay_add_overlay(overlay_, layer_);
    gtk_widget_show_all(layer_);
    if (current_.note.empty()) gtk_widget_hide(noteLabel_);
    gtk_widget_set_can_default(ok, TRUE);
    // Tab stays on OK, and keys typed meanwhile never reach the page.
    keys_.hold(layer_, {ok}, ok);
}

void GameAlerts::setPageInsets(int top, int bottom) {
    insetTop_ = std::max(0, top);
    insetBottom_ = std::max(0, bottom);
    relayout();
}

void GameAlerts::relayout() {
    if (panel_ == nullptr) return;
    gtk_widget_set_size_request(panel_, static_cast<int>(kPanelWidth * gameStyleScale()), -1);
    gtk_widget_set_margin_top(panel_, insetTop_);
    gtk_widget_set_margin_bottom(panel_, insetBottom_);
}

void GameAlerts::raise() {
    if (layer_ != nullptr) gtk_overlay_reorder_overlay(overlay_, layer_, -1);
}

bool GameAlerts::answer() {
    if (layer_ == nullptr) return false;
    close();
    present();
    return true;
}

void GameAlerts::setNote(const std::string& forAlert, const std::string& note) {
    if (layer_ != nullptr && current_.text == forAlert && current_.note.empty()) {
        current_.note = note;
        gtk_label_set_text(GTK_LABEL(noteLabel_), note.c_str());
        gtk_widget_show(noteLabel_);
        return;
    }
    for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
        if (it->text == forAlert && it->note.empty()) {
            it->note = note;
            return;
        }
    }
    notes_.emplace_back(forAlert, note);
    if (notes_.size() > 8) notes_.pop_front();
}

void GameAlerts::close() {
    GtkWidget* layer = std::exchange(layer_, nullptr);
    panel_ = nullptr;
    noteLabel_ = nullptr;
    Alert alert = std::move(current_);
    current_ = {};
    // The focus goes back where it was before the alert came.
    keys_.release();
    if (layer != nullptr) {
        g_signal_handlers_disconnect_by_data(layer, this);
        gtk_widget_destroy(layer);
        g_object_unref(layer);
    }
    if (alert.done) alert.done();
}

void GameAlerts::dismissAll() {
    while (layer_ != nullptr) close();
    while (!queue_.empty()) {
        Alert a = std::move(queue_.front());
        queue_.pop_front();
        if (a.done) a.done();
    }
}

}  // namespace platform::gtk
