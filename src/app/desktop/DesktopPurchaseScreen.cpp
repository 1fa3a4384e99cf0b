#include "app/desktop/DesktopPurchaseScreen.h"

#include "platform/gtk/PurchaseDialog.h"

namespace app {

namespace {

// The store's answer is queued through the engine, whose wake makes the
// window deliver it at once.
class DesktopPurchaseScreen : public platform::sandbox_store::PurchaseScreen {
public:
    explicit DesktopPurchaseScreen(platform::gtk::DesktopWindow& window) : dialog_(window.overlay()) {}

    void show(const platform::sandbox_store::CatalogueProduct& product,
              std::function<void(platform::sandbox_store::PurchaseChoice)> answer) override {
        const platform::gtk::PurchaseOffer offer{product.title, platform::sandbox_store::productDetails(product).price,
                                                 product.points, product.bonus};
        dialog_.show(offer, [answer = std::move(answer)](bool buy) {
            answer(buy ? platform::sandbox_store::PurchaseChoice::approve()
                       : platform::sandbox_store::PurchaseChoice::cancel());
        });
    }

private:
    platform::gtk::PurchaseDialog dialog_;
};

}  // namespace

std::unique_ptr<platform::sandbox_store::PurchaseScreen> makeDesktopPurchaseScreen(
    platform::gtk::DesktopWindow& window) {
    return std::make_unique<DesktopPurchaseScreen>(window);
}

}  // namespace app
