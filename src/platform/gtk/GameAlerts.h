// Page alerts drawn inside the window in the game's style: a dark,
// gold-framed panel with the text and one OK button, centred over the
// game's screen on a layer that keeps taps from what is below. They are part
// of the window (so screenshots show them), never a window of their own.
//
// One alert shows at a time; later ones wait their turn. Each alert's `done`
// runs exactly once: on OK (or Enter), or when the window closes. Presses
// and Enter count only from a moment after an alert opened (PressHold.h).
//
// An alert may carry a note of the chrome inside its box, under its text
// (an order id, the reassurance under an interrupted purchase, the pack a
// start's registration credited), and a button that opens the support mail.
#pragma once

#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <string>

#include "platform/gtk/ModalKeys.h"
#include "platform/gtk/PressHold.h"

namespace platform::gtk {

class GameAlerts {
public:
    explicit GameAlerts(GtkOverlay* overlay);
    ~GameAlerts();
    GameAlerts(const GameAlerts&) = delete;
    GameAlerts& operator=(const GameAlerts&) = delete;

    void show(const std::string& text, std::function<void()> done, const std::string& note = {}, bool support = false);
    // Closes the alert shown and all waiting ones, running their `done`.
    void dismissAll();
    // Alerts are centred in the page's place: the screen less these bands
    // at the top and bottom (pixels, the chrome's header and footer).
    void setPageInsets(int top, int bottom);
    // Sizes the alert shown for the style's current scale (after a resize).
    void relayout();
    // Puts the alert shown back on top of the window's other layers.
    void raise();
    // Presses OK on the alert shown; false when none shows.
    bool answer();
    // The OK button pressed (clicked or Enter): answers unless the alert
    // opened a moment ago; whether it answered.
    bool pressOk();
    // A note of the chrome inside the box of the alert `forAlert` (the one
    // shown, or the next with that text when it has not come yet), with the
    // support button when `support`.
    void setNote(const std::string& forAlert, const std::string& note, bool support = false);
    // What the support button does (opens the support mail).
    void setSupportHandler(std::function<void()> h) { support_ = std::move(h); }
    // The note under the alert shown, empty when none.
    const std::string& note() const { return current_.note; }

    bool showing() const { return layer_ != nullptr; }
    // The text of the alert shown, empty when none.
    const std::string& text() const { return current_.text; }
    std::size_t waiting() const { return queue_.size(); }

private:
    struct Alert {
        std::string text;
        std::function<void()> done;
        std::string note;
        bool support = false;
    };
    void fillNote();
    void present();
    void close();

    GtkOverlay* overlay_;
    GtkWidget* layer_ = nullptr;
    GtkWidget* panel_ = nullptr;          // inside layer_
    GtkWidget* noteLabel_ = nullptr;      // inside panel_, under the text
    GtkWidget* supportButton_ = nullptr;  // inside panel_, under the note
    std::function<void()> support_;
    PressHold hold_;
    // Notes for alerts that have not come yet: (alert text, note).
    struct Note {
        std::string forAlert, text;
        bool support = false;
    };
    std::deque<Note> notes_;
    int insetTop_ = 0;
    int insetBottom_ = 0;
    Alert current_;
    std::deque<Alert> queue_;
    ModalKeys keys_;  // the alert shown holds the keyboard
};

}  // namespace platform::gtk
