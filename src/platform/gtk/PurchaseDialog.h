// The store's purchase sheet in the desktop window: a modal panel in the
// game's style (dark panel, gold frame) with what the product is (its
// title, its points and bonus, and the points in total), its price, and two
// buttons, a gold "購入する" (Buy) over a quieter "キャンセル" (Cancel), in
// the player's language, over a layer that keeps taps from the game below.
// It is part of the window, so screenshots show it.
//
// Each shown sheet's `done` runs exactly once: true on Buy; false on
// Cancel or the back key (Escape, which then goes no further), when the
// window goes (closing the window is a cancel), when the dialog object goes,
// or when another sheet replaces it.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "platform/gtk/ModalKeys.h"
#include "platform/gtk/PressHold.h"

namespace platform::gtk {

// What the sheet shows of a product, from the store's catalogue.
struct PurchaseOffer {
    std::string title;
    std::string price;  // as the store shows it, e.g. "¥600"
    int points = 0;     // none shown when 0
    int bonus = 0;      // none shown when 0
};

enum class SheetLanguage { Japanese, English };

// The player's language for the sheet, from the locale variables in the C
// library's order: LC_ALL, else LC_MESSAGES, else LANG, the first one set
// and not empty (null: unset). Japanese ("ja", "ja_JP.UTF-8") and a locale
// without a language ("C", "POSIX", or none set) give Japanese, the game's
// own; any other language gives English.
SheetLanguage sheetLanguage(const char* lcAll, const char* lcMessages, const char* lang);
// The same from this process's environment.
SheetLanguage systemSheetLanguage();

class PurchaseDialog {
public:
    explicit PurchaseDialog(GtkOverlay* overlay, SheetLanguage language = systemSheetLanguage());
    ~PurchaseDialog();
    PurchaseDialog(const PurchaseDialog&) = delete;
    PurchaseDialog& operator=(const PurchaseDialog&) = delete;

    void show(const PurchaseOffer& offer, std::function<void(bool buy)> done);
    // Presses Buy (true) or Cancel (false) on the sheet shown; false when
    // none shows.
    bool press(bool buy);
    // A button pressed (clicked or Enter): answers unless the sheet opened
    // a moment ago (PressHold.h); whether it answered.
    bool pressButton(bool buy);

    bool showing() const { return layer_ != nullptr; }
    // The title of the sheet shown, empty when none.
    const std::string& title() const { return title_; }
    // The sheet's buttons (named "BuyButton" and "CancelButton") while it
    // shows, else null.
    GtkWidget* button(bool buy) const { return buy ? buy_ : cancel_; }

private:
    static void onOverlayDestroyed(GtkWidget*, gpointer self);
    static gboolean onWindowEvent(GtkWidget*, GdkEvent* event, gpointer self);
    // The window was resized: the sheet keeps its layout at the new scale.
    static void onOverlayAllocated(GtkWidget*, GdkRectangle*, gpointer self);
    void relayout();
    void close(bool buy);

    GtkOverlay* overlay_ = nullptr;  // null once the window went
    SheetLanguage language_;
    GtkWidget* layer_ = nullptr;
    GtkWidget* buy_ = nullptr;  // inside layer_
    GtkWidget* cancel_ = nullptr;
    GtkWidget* panel_ = nullptr;    // inside layer_
    GtkWidget* buttons_ = nullptr;  // inside panel_
    double laidOutAt_ = 0;          // the style scale the sheet was laid out at
    guint relayoutIdle_ = 0;
    GtkWidget* keyWindow_ = nullptr;  // the toplevel whose keys the shown sheet takes
    std::string title_;
    std::function<void(bool)> done_;
    ModalKeys keys_;  // the sheet shown holds the keyboard
    PressHold hold_;
};

}  // namespace platform::gtk
