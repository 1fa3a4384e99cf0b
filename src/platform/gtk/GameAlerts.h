// Page alerts drawn inside the window in the game's style: a dark,
// gold-framed panel with the text and one OK button, centred over the
// game's screen on a layer that keeps taps from what is below. They are part
// of the window (so screenshots show them), never a window of their own.
//
// One alert shows at a time; later ones wait their turn. Each alert's `done`
// runs exactly once: on OK (or Enter), or when the window closes.
#pragma once

#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <string>

#include "platform/gtk/ModalKeys.h"

namespace platform::gtk {

class GameAlerts {
public:
    explicit GameAlerts(GtkOverlay* overlay);
    ~GameAlerts();
    GameAlerts(const GameAlerts&) = delete;
    GameAlerts& operator=(const GameAlerts&) = delete;

    void show(const std::string& text, std::function<void()> done);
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
    // A line of the chrome under the alert box of the alert `forAlert`
    // (the one shown, or the next with that text when it has not come yet).
    void setNote(const std::string& forAlert, const std::string& note);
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
    };
    void present();
    void close();

    GtkOverlay* overlay_;
    GtkWidget* layer_ = nullptr;
    GtkWidget* panel_ = nullptr;      // inside layer_
    GtkWidget* noteLabel_ = nullptr;  // under panel_
    // Notes for alerts that have not come yet: (alert text, note).
    std::deque<std::pair<std::string, std::string>> notes_;
    int insetTop_ = 0;
    int insetBottom_ = 0;
    Alert current_;
    std::deque<Alert> queue_;
    ModalKeys keys_;  // the alert shown holds the keyboard
};

}  // namespace platform::gtk
