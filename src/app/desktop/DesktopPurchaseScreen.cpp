/*
 * Puts a purchase offer to the player in a GTK dialog on the window's overlay and turns the button
 * pressed into the store's own choice type. The caller gets only the `PurchaseScreen` interface.
 * Its `show` returns nothing: the outcome travels through the `answer` callback, which the
 * dialog's handler owns until a `SheetAnswer` arrives.
 */
#include "app/desktop/DesktopPurchaseScreen.h"

#include "platform/gtk/PurchaseDialog.h"

namespace app {

namespace {

// The store's answer is queued through the engine, whose wake makes the
// window deliver it at once.
class DesktopPurchaseScreen : public platform::sandbox_store::PurchaseScreen {
public:
    DesktopPurchaseScreen(platform::gtk::DesktopWindow& window, double payLaterSeconds)
        : dialog_(window.overlay()), payLaterSeconds_(payLaterSeconds) {}

    void show(const platform::sandbox_store::CatalogueProduct& product,
              std::function<void(platform::sandbox_store::PurchaseChoice)> answer) override {
        // Title, points and bonus come straight from the catalogue entry, but the price is looked
        // up through `productDetails`.
        const platform::gtk::PurchaseOffer offer{product.title, platform::sandbox_store::productDetails(product).price,
                                                 product.points, product.bonus};
        // The handler takes `answer` by move and the delay by value, so it uses neither this
        // call's parameters nor the object's fields when it runs.
        dialog_.showWithPayLater(offer,
                                 [answer = std::move(answer), later = payLaterSeconds_](platform::gtk::SheetAnswer a) {
                                     namespace store = platform::sandbox_store;
                                     // There is no default case: a `SheetAnswer` added without its
                                     // own case would fall through and leave the store without an
                                     // answer.
                                     switch (a) {
                                         case platform::gtk::SheetAnswer::Buy:
                                             answer(store::PurchaseChoice::approve());
                                             return;
                                         // Paid later, by the player, outside the app: it arrives
                                         // by itself `later` seconds on, or when the store's control
                                         // is told (quorvel-store).
                                         case platform::gtk::SheetAnswer::PayLater:
                                             answer(store::PurchaseChoice::payLater(later));
                                             return;
                                         case platform::gtk::SheetAnswer::Cancel:
                                             answer(store::PurchaseChoice::cancel());
                                             return;
                                     }
                                 });
    }

private:
    platform::gtk::PurchaseDialog dialog_;
    double payLaterSeconds_ = 0;
};

}  // namespace

std::unique_ptr<platform::sandbox_store::PurchaseScreen> makeDesktopPurchaseScreen(platform::gtk::DesktopWindow& window,
                                                                                   double payLaterSeconds) {
    return std::make_unique<DesktopPurchaseScreen>(window, payLaterSeconds);
}

}  // namespace app
