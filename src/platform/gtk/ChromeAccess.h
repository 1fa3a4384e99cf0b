// The painted chrome's keyboard and screen reader side: real GTK widgets
// lying over the painted header, news line and footer, drawing nothing of
// their own (the painter draws the chrome) but taking the keyboard focus and
// standing in the accessibility tree with roles and names.
//
// - The six footer buttons are focusable push buttons, named by their page
//   (マイページ, クエスト, …), the lit one "selected", disabled while the
//   busy layer is up. Tab reaches them from the page and goes back; a
//   focused one shows a gold ring in the game's style (only after the
//   keyboard was used, as GTK shows focus); Enter or Space presses it.
// - The header's level, name, job, gold and service points are labels, the
//   HP, MP and EXP bars level bars with their values, the news line a label
//   whose changes are announced politely, the pending mark a label that
//   says what it means, the load progress a progress bar.
//
// The layer lies over the chrome's canvas and lets every pointer event
// through to it, so taps are handled by the canvas as before.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <functional>
#include <string>

#include "platform/gtk/ChromeModel.h"

namespace platform::gtk {

// The page a footer button opens, as its accessible name: "マイページ" for
// "MyPageButton". Empty for an object that is not a footer button.
std::string footerButtonLabel(const std::string& object);

class ChromeAccess {
public:
    // The layer is added to `overlay` (over what was added before it).
    // `press` is called with a footer button's object name when the
    // keyboard presses it.
    ChromeAccess(GtkOverlay* overlay, std::function<void(const std::string& object)> press);
    ~ChromeAccess();
    ChromeAccess(const ChromeAccess&) = delete;
    ChromeAccess& operator=(const ChromeAccess&) = delete;

    // Follows the chrome shown in a screen of that size (pixels).
    void update(const ChromeModel& model, int width, int height);
    // The load progress (0 to 1), below 0 for none.
    void setProgress(double progress);

    // The footer button widget of that index (0 to 5).
    GtkWidget* button(std::size_t i) const { return buttons_[i]; }
    // The index of the footer button that has the focus, or -1.
    int focusedButton() const;
    // Moves the focus to footer button `i` (wrapped into 0 to 5); false when
    // the footer cannot take it (moved away, or disabled).
    bool focusButton(int i);
    // Moves the focus into the footer: to the lit button, else the first.
    bool focusFooter();
    // Presses footer button `i` as a tap does; false when it is disabled or
    // not shown.
    bool pressButton(std::size_t i);

private:
    void place(GtkWidget* w, int x, int y, int width, int height);

    GtkOverlay* overlay_;
    std::function<void(const std::string&)> press_;
    GtkWidget* layer_ = nullptr;  // a GtkFixed over the whole screen
    GtkWidget* footer_ = nullptr;
    std::array<GtkWidget*, 6> buttons_{};
    std::array<std::string, 6> objects_;
    std::array<bool, 6> selected_{};
    GtkWidget* level_ = nullptr;
    GtkWidget* name_ = nullptr;
    GtkWidget* job_ = nullptr;
    GtkWidget* gold_ = nullptr;
    GtkWidget* points_ = nullptr;
    GtkWidget* pending_ = nullptr;
    std::array<GtkWidget*, 3> bars_{};
    GtkWidget* news_ = nullptr;
    GtkWidget* progress_ = nullptr;
    bool busy_ = false;
    bool footerShown_ = false;
};

}  // namespace platform::gtk
