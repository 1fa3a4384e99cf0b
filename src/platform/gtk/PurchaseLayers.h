// The purchase chrome that lies over the page in the window: the busy layer
// ("通信中…" with a spinner, in the game's style, taking every tap from the
// page and the footer while it shows) and the short notice near the bottom
// of the game's screen, which takes no taps. They are part of the window
// (screenshots show them), never windows of their own.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace platform::gtk {

class PurchaseLayers {
public:
    explicit PurchaseLayers(GtkOverlay* overlay);
    ~PurchaseLayers();
    PurchaseLayers(const PurchaseLayers&) = delete;
    PurchaseLayers& operator=(const PurchaseLayers&) = delete;

    // Shows the busy layer with `text`, or takes it away (empty text).
    void setBusy(const std::string& text);
    // Shows the notice `text`, or takes it away (empty text). `bottom`: the
    // band at the bottom it stays above (pixels, the footer's).
    void setNotice(const std::string& text, int bottom);

    bool busyShown() const { return busy_ != nullptr; }
    bool noticeShown() const { return notice_ != nullptr; }

private:
    GtkOverlay* overlay_;
    GtkWidget* busy_ = nullptr;
    std::string busyText_;
    GtkWidget* notice_ = nullptr;
    GtkWidget* noticeLabel_ = nullptr;
};

}  // namespace platform::gtk
