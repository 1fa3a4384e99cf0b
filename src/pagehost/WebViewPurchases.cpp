// The purchases a page starts ("product_id:"): a purchase component
// launched as the recovery launches its passes (shop/PurchaseLaunch.h), and
// the page host's end listener.
#include <string_view>

#include "core/DataManager.h"
#include "pagehost/WebViewManager.h"
#include "shop/PurchaseAction.h"
#include "shop/PurchaseLaunch.h"
#include "shop/ShopTemplates.h"

namespace {
constexpr std::string_view kPurchaseTemplate = shop::kPurchaseActionTemplate;
}  // namespace

bool WebViewManager::OnProductId(std::string_view v) {
    product_id.assign(v);
    if (!product_id.empty()) StartPurchase();
    return true;
}

void WebViewManager::StartPurchase() {
    engine::Handle<WebViewManager> self(this);
    PurchaseAction* purchase =
        LaunchPurchase(CreateSceneObject(kPurchaseTemplate, &sceneObject()), "WebViewManager",
                       [self](const engine::Handle<engine::SceneObject>& obj, ShopStatus status) {
                           if (auto* host = self.get()) host->OnPurchaseEnd(obj, status);
                       });
    if (purchase == nullptr) return;
    purchase->ProductId(product_id);
    if (DataManager* data = DataManager::Instance()) data->feedback.purchasePage = nowUrl;
    purchase->OnClickWebViewProduct();
}

void WebViewManager::OnPurchaseEnd(const engine::Handle<engine::SceneObject>& purchaseObject, std::string_view status) {
    OnPurchaseEnd(purchaseObject, StatusOfWord(status));
}

void WebViewManager::OnPurchaseEnd(const engine::Handle<engine::SceneObject>& purchaseObject, ShopStatus status) {
    // The purchase is over: the store and the shop calls are free again
    // before the reload, whose recovery pass sets both flags for itself.
    EndLaunchedPurchase(purchaseObject);
    if (status == ShopStatus::Ok) WebViewLoad(nowUrl);
}
