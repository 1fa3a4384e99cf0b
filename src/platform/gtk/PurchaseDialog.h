// The store's purchase sheet in the desktop window: a modal panel in the
// game's style (dark panel, gold frame) with what the product is (its
// title, its points and bonus, and the points in total), its price, and its
// buttons, a gold "購入する" (Buy) over, when the store offers it, a
// "あとで支払う" (Pay later: convenience store, bank transfer) and a quieter
// "キャンセル" (Cancel), in the player's language, over a layer that keeps
// taps from the game below. It is part of the window, so screenshots show
// it.
//
// Each shown sheet's `done` runs exactly once: Buy or PayLater on those
// buttons; Cancel on Cancel or the back key (Escape, which then goes no
// further), when the window goes (closing the window is a cancel), when the
// dialog object goes, or when another sheet replaces it.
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

enum class SheetAnswer { Buy, PayLater, Cancel };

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

    // A sheet of Buy and Cancel.
    void show(const PurchaseOffer& offer, std::function<void(bool buy)> done);
    // A sheet that also offers Pay later.
    void showWithPayLater(const PurchaseOffer& offer, std::function<void(SheetAnswer)> done);
    // Presses Buy (true) or Cancel (false) on the sheet shown; false when
    // none shows.
    bool press(bool buy) { return answer(buy ? SheetAnswer::Buy : SheetAnswer::Cancel); }
    // Presses the button of `a` (PayLater only where the sheet has it);
    // false when no such button shows.
    bool answer(SheetAnswer a);
    // A button pressed (clicked or Enter): answers unless the sheet opened
    // a moment ago (PressHold.h); whether it answered.
    bool pressButton(SheetAnswer a);
    bool pressButton(bool buy) { return pressButton(buy ? SheetAnswer::Buy : SheetAnswer::Cancel); }

    bool showing() const { return layer_ != nullptr; }
    // The title of the sheet shown, empty when none.
    const std::string& title() const { return title_; }
    // The sheet's buttons (named "BuyButton" and "CancelButton") while it
    // shows, else null.
    GtkWidget* button(bool buy) const { return buy ? buy_ : cancel_; }
    // The Pay later button ("PayLaterButton") while a sheet with it shows.
    GtkWidget* payLaterButton() const { return later_; }

private:
    static void onOverlayDestroyed(GtkWidget*, gpointer self);
    static gboolean onWindowEvent(GtkWidget*, GdkEvent* event, gpointer self);
    // The window was resized: the sheet keeps its layout at the new scale.
    static void onOverlayAllocated(GtkWidget*, GdkRectangle*, gpointer self);
    void relayout();
    void open(const PurchaseOffer& offer, bool payLater, std::function<void(SheetAnswer)> done);
    void close(SheetAnswer a);

    GtkOverlay* overlay_ = nullptr;  // null once the window went
    SheetLanguage language_;
    GtkWidget* layer_ = nullptr;
    GtkWidget* buy_ = nullptr;  // inside layer_
    GtkWidget* cancel_ = nullptr;
    GtkWidget* later_ = nullptr;    // inside layer_ when the sheet offers Pay later
    GtkWidget* panel_ = nullptr;    // inside layer_
    GtkWidget* buttons_ = nullptr;  // inside panel_
    double laidOutAt_ = 0;          // the style scale the sheet was laid out at
    guint relayoutIdle_ = 0;
    GtkWidget* keyWindow_ = nullptr;  // the toplevel whose keys the shown sheet takes
    std::string title_;
    std::function<void(SheetAnswer)> done_;
    ModalKeys keys_;  // the sheet shown holds the keyboard
    PressHold hold_;
};

}  // namespace platform::gtk
