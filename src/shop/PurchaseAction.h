// One purchase of service points, from the page's request to the shop
// server's registration, or one recovery pass of the root's recovery.
//
// Purchase: check_buy, the store purchase (the adapter saves the pending
// receipt), consume, buy; on success the new balance goes to the page. A
// registration's end is reported to the end listeners as "OK", "FAILED" or
// "TIMEOUT". A flow that ends without a status tells its idle listeners
// instead, so that its maker can remove it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kit/QuorvelSceneObject.h"
#include "shop/PrimeManager.h"
#include "shop/ShopRecords.h"

class ShopApiBase;
class ShopBuyApi;

class PurchaseAction : public QuorvelKit::QuorvelSceneObject, public PrimeManager::PurchaseCallback {
public:
    using EndPurchaseListener = std::function<void(const std::string& status)>;
    using IdleListener = std::function<void()>;

    const std::string& ProductId() const { return product_id; }
    // Also becomes the adapter's one product identifier.
    void ProductId(const std::string& value);

    void SubscribeEnd(EndPurchaseListener l) { endPurchaseListener.push_back(std::move(l)); }
    void SubscribeIdle(IdleListener l) { idleListener.push_back(std::move(l)); }

    // Starts the purchase of the product id (ignored while the store is busy).
    void OnClickWebViewProduct();
    // Recovery through the shop's products and the store's owned purchases.
    void Restore();
    // Recovery that registers the given record.
    void Restore(const PrimeManager::ReceiptData& receiptData);

    void PurchaseSuccess() override;
    void PurchaseFailed(int error_code) override;
    void ConsumeSuccess() override;

    // Whether the flow has ended (with a status or without).
    bool Ended() const { return ended_; }

    // "{0:#,0}": digits grouped by threes with commas.
    static std::string FormatPoint(std::uint64_t point);

protected:
    void Awake() override;
    void Start() override;
    void OnDestroy() override;

private:
    void RequestCheckBuyApi(const std::string& productId);
    void RequestCheckBuyApi(const PrimeManager::ReceiptData& receiptData);
    void RequestDataApi();
    void RestoreByShopData(const std::vector<ShopData>& shop_data);
    void OnBuyResult(ShopBuyApi& api, const PrimeManager::ReceiptData& record, bool restored,
                     const std::string& status);
    void SendListener(const std::string& status);
    // A call made from its template under this component; null (and the
    // flow ended) when the template is missing.
    template <class Api>
    Api* MakeCall(std::string_view path);
    // A call refused because another one runs: removed, and the flow ends.
    void EndIfRefused(ShopApiBase& api);
    // The flow ended without a status.
    void EndQuietly();
    void MarkEnded();
    // Whether another purchase component still runs its flow.
    bool OtherRunning() const;
    PrimeManager* Prime() const;

    std::string product_id;
    std::vector<EndPurchaseListener> endPurchaseListener;
    std::vector<IdleListener> idleListener;
    bool ended_ = false;
};
