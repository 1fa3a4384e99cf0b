/*
 * Takes page alerts from a queue and turns them into modal layers on the overlay. A non-null
 * `layer_` marks an alert as shown: show() queues and presents only while it is null, and answer()
 * closes the current alert, then presents the next. Notes may come apart from their alert and are
 * matched to it by its text, whether it is shown, waiting or still to come. Nothing here locks, so
 * calls belong on GTK's main thread.
 */
#include "platform/gtk/GameAlerts.h"

#include <algorithm>
#include <utility>

#include "platform/gtk/GameStyle.h"
#include "platform/gtk/PhraseBreaks.h"

namespace platform::gtk {

namespace {
constexpr double kPanelWidth = 560;  // canvas units
constexpr const char* kSupportLabel = "お問い合わせ(メール)";
}  // namespace

// The reference keeps the overlay valid until the destructor has closed what lies on it.
GameAlerts::GameAlerts(GtkOverlay* overlay) : overlay_(overlay) { g_object_ref(overlay_); }

GameAlerts::~GameAlerts() {
    dismissAll();
    g_object_unref(overlay_);
}

void GameAlerts::show(const std::string& text, std::function<void()> done, const std::string& note, bool support) {
    queue_.push_back({text, std::move(done), note, support});
    if (layer_ == nullptr) present();
}

void GameAlerts::present() {
    // answer() relies on this return when the alert it closed was the last.
    if (queue_.empty()) return;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    // A note given to show() wins; a stored one for the same text then stays in `notes_` for a
    // later alert.
    if (current_.note.empty()) {
        for (auto it = notes_.begin(); it != notes_.end(); ++it) {
            if (it->forAlert != current_.text) continue;
            current_.note = std::move(it->text);
            current_.support = it->support;
            notes_.erase(it);
            break;
        }
    }
    GtkWidget* panel = gamePanel(kPanelWidth);
    panel_ = panel;
    // For screen readers an alert with its text, read out as it comes (it
    // is one before it shows).
    setAnnounced(panel, overlay_, ATK_ROLE_ALERT, current_.text);
    gtk_box_pack_start(GTK_BOX(panel), gameText(current_.text), FALSE, FALSE, 0);
    // The note lies inside the box, under the text, with its button.
    noteLabel_ = gameText(current_.note, TextRole::Detail);
    gtk_style_context_add_class(gtk_widget_get_style_context(noteLabel_), "quorvel-note");
    gtk_box_pack_start(GTK_BOX(panel), noteLabel_, FALSE, FALSE, 0);
    supportButton_ = gameButton(kSupportLabel, ButtonRole::Secondary);
    gtk_widget_set_name(supportButton_, "SupportButton");
    g_signal_connect(supportButton_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         auto* a = static_cast<GameAlerts*>(self);
                         // The support button leaves the alert open, and an empty handler is
                         // skipped because calling one would throw.
                         if (!a->hold_.holding() && a->support_) a->support_();
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(panel), supportButton_, FALSE, FALSE, 0);
    GtkWidget* ok = gameButton("OK");
    gtk_widget_set_name(ok, "AlertOkButton");
    gtk_box_pack_start(GTK_BOX(panel), ok, FALSE, FALSE, 0);
    g_signal_connect(ok, "clicked",
                     G_CALLBACK(+[](GtkButton*, gpointer self) { static_cast<GameAlerts*>(self)->pressOk(); }), this);
    layer_ = gameModalLayer(panel);
    // Sinks the floating reference, so `layer_` stays valid even if the overlay lets go of it;
    // close() gives this reference back.
    g_object_ref_sink(layer_);
    relayout();
    // Added last, so it lies over the page and everything else in the window.
    gtk_overlay_add_overlay(overlay_, layer_);
    gtk_widget_show_all(layer_);
    // Must follow show_all, which would otherwise leave an empty note and an unwanted support
    // button visible.
    fillNote();
    gtk_widget_set_can_default(ok, TRUE);
    // Tab moves among the alert's buttons, and keys typed meanwhile never
    // reach the page.
    keys_.hold(layer_, {supportButton_, ok}, ok);
    hold_.start();
}

void GameAlerts::fillNote() {
    if (noteLabel_ == nullptr) return;
    setPhraseText(GTK_LABEL(noteLabel_), current_.note);
    gtk_widget_set_visible(noteLabel_, !current_.note.empty());
    gtk_widget_set_visible(supportButton_, current_.support);
}

// The insets become the panel's margins: with 100 above and 60 below in a 768 pixel layer, the
// panel centres at 404 instead of 384.
void GameAlerts::setPageInsets(int top, int bottom) {
    insetTop_ = std::max(0, top);
    insetBottom_ = std::max(0, bottom);
    relayout();
}

void GameAlerts::relayout() {
    if (panel_ == nullptr) return;
    // A size request is in fixed pixels and does not follow the stylesheet, so it is set again
    // here: 560 units at scale 0.5 give 280. The -1 leaves the height to the content.
    gtk_widget_set_size_request(panel_, static_cast<int>(kPanelWidth * gameStyleScale()), -1);
    gtk_widget_set_margin_top(panel_, insetTop_);
    gtk_widget_set_margin_bottom(panel_, insetBottom_);
}

void GameAlerts::raise() {
    if (layer_ != nullptr) gtk_overlay_reorder_overlay(overlay_, layer_, -1);
}

// Does not ask `hold_`, so a call from code works at once; pressOk() is the way in that respects
// the hold.
bool GameAlerts::answer() {
    if (layer_ == nullptr) return false;
    close();
    present();
    return true;
}

bool GameAlerts::pressOk() {
    if (layer_ == nullptr || hold_.holding()) return false;
    return answer();
}

void GameAlerts::setNote(const std::string& forAlert, const std::string& note, bool support) {
    if (layer_ != nullptr && current_.text == forAlert && current_.note.empty()) {
        current_.note = note;
        current_.support = support;
        fillNote();
        return;
    }
    // Searches from the newest waiting alert back, passing over those that already have a note.
    for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
        if (it->text == forAlert && it->note.empty()) {
            it->note = note;
            it->support = support;
            return;
        }
    }
    notes_.push_back({forAlert, note, support});
    // Notes whose alert never comes must not pile up: a ninth one pushes out the oldest.
    if (notes_.size() > 8) notes_.pop_front();
}

void GameAlerts::close() {
    GtkWidget* layer = std::exchange(layer_, nullptr);
    panel_ = nullptr;
    noteLabel_ = nullptr;
    supportButton_ = nullptr;
    // Moved out first, because `done` runs last, when the members already say that no alert is
    // shown.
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

// The alert shown ends first, then the waiting ones in order of arrival, without being built.
void GameAlerts::dismissAll() {
    while (layer_ != nullptr) close();
    while (!queue_.empty()) {
        Alert a = std::move(queue_.front());
        queue_.pop_front();
        if (a.done) a.done();
    }
}

}  // namespace platform::gtk
