// One purchase of service points, from the page's request to the shop
// server's registration, or one recovery pass of the root's recovery.
//
// A flow moves through the phases below; each event is handled by one
// function, which first checks that the event fits the current phase (one
// error line and nothing done when it does not).
//
//   purchase:  Created -> CheckingBuy -> InStore -> Consuming -> Registering -> Ended
//   recovery:  Created -> ReadingShopData -> AskingStore <-> RegisteringFound -> Ended
//              Created -> Registering -> Ended                 (a given record)
//   any running phase -> Dropped | Declined   (ended without a status)
//   any phase -> Gone                          (the component is destroyed)
//
// | From                 | Event                        | To               | What is done                        |
// |----------------------|------------------------------|------------------|-------------------------------------|
// | Created              | OnClickWebViewProduct        | CheckingBuy      | check_buy for product_id            |
// |                      |   (the store is busy)        | Dropped          | -                                   |
// |                      |   (its payment is pending)   | Declined         | the still-pending notice            |
// | CheckingBuy          | check_buy allowed            | InStore          | PaymentRequest(answer's product)    |
// |                      |   (anything else)            | Declined         | -                                   |
// | InStore              | PurchaseSuccess              | Consuming        | ConsumeRequest(pending receipt)     |
// | InStore, Consuming   | PurchaseFailed               | Dropped          | the code's alert                    |
// |                      |   (answered as pending)      | Dropped          | (PendingPayments' notice, no alert) |
// | Consuming            | ConsumeSuccess               | Registering      | buy with the pending receipt        |
// | Created              | Restore(record)              | Registering      | buy with the record                 |
// | Registering          | buy answered                 | Ended            | alerts, balance, status to listeners|
// | Created              | Restore()                    | ReadingShopData  | the data call (no shop data held)   |
// |                      |                              | AskingStore      | ReceiptRequest (shop data held)     |
// | ReadingShopData      | data answered                | AskingStore      | ReceiptRequest for its products     |
// |                      |   (anything else)            | Declined         | -                                   |
// | AskingStore          | ConsumeSuccess               | RegisteringFound | buy with the found purchase         |
// | RegisteringFound     | ConsumeSuccess               | RegisteringFound | the found purchase waits its turn   |
// | AskingStore          | PurchaseFailed               | AskingStore      | (the store still owes this pass)    |
// |                      |                              | Dropped          | (it owes nothing more)              |
// | RegisteringFound     | PurchaseFailed               | RegisteringFound | (the registration goes on)          |
// | RegisteringFound     | buy answered "OK"            | RegisteringFound | buy with the next found purchase    |
// |                      |                              | AskingStore      | (none waits; the store owes more)   |
// |                      |                              | Ended            | status "OK" (nothing more)          |
// |                      | buy not answered             | Ended            | status "FAILED" / "TIMEOUT"         |
// | a call phase         | the call is refused          | Dropped          | (another shop call runs)            |
// |                      |                              | AskingStore      | (the store still owes this pass)    |
// | any                  | destroyed                    | Gone             | -                                   |
//
// The flags this flow writes are outputs of its phase, written in one place
// (Enter): DataManager::isPurchase is true from Created on, false on Ended
// and Declined (and again after the end listeners ran: a pass they start
// does not hold the recovery back), left as it is by Dropped (the component
// still counts until it is gone), and on Gone true only while another
// purchase component still runs. The adapter's isPrime and isRestore are
// told through PrimeManager::OutcomeHandled and EndRecoveryMode.
//
// A purchase the player started (OnClickWebViewProduct) also drives the
// chrome's feedback (DataManager::feedback): "a purchase of the player
// runs" from its start until it ends, and a notice when it ends without a
// status because its check_buy failed, timed out, was refused while another
// shop call ran, or was accepted without a product or a payload (nothing is
// charged then).
//
// A registration's end is reported to the end listeners as "OK", "FAILED"
// or "TIMEOUT". A flow that ends without a status tells its idle listeners
// instead, so that its maker can remove it.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/Handle.h"
#include "engine/Listeners.h"
#include "kit/QuorvelSceneObject.h"
#include "shop/PrimeManager.h"
#include "shop/ShopRecords.h"
#include "shop/ShopStatus.h"

class ShopApiBase;
class ShopBuyApi;
class ShopCheckBuyApi;
class ShopDataApi;

class PurchaseAction : public QuorvelKit::QuorvelSceneObject, public PrimeManager::PurchaseCallback {
public:
    using EndPurchaseListener = std::function<void(const std::string& status)>;
    using IdleListener = std::function<void()>;

    enum class Phase {
        Created,
        CheckingBuy,
        InStore,
        Consuming,
        Registering,
        ReadingShopData,
        AskingStore,
        RegisteringFound,
        Dropped,
        Declined,
        Ended,
        Gone,
    };
    static const char* PhaseName(Phase p);

    const std::string& ProductId() const { return product_id; }
    // Also becomes the adapter's one product identifier.
    void ProductId(const std::string& value);

    // Adds one listener; the id removes it again.
    int SubscribeEnd(EndPurchaseListener l) { return endPurchaseListener.add(std::move(l), "end of purchase"); }
    void UnsubscribeEnd(int id) { endPurchaseListener.remove(id); }
    int SubscribeIdle(IdleListener l) { return idleListener.add(std::move(l), "idle purchase"); }
    void UnsubscribeIdle(int id) { idleListener.remove(id); }

    // Starts the purchase of the product id (ignored while the store is busy).
    void OnClickWebViewProduct();
    // Recovery through the shop's products and the store's owned purchases.
    void Restore();
    // Recovery that registers the given record.
    void Restore(const ReceiptData& receiptData);

    void PurchaseSuccess() override;
    void PurchaseFailed(int error_code) override;
    void ConsumeSuccess() override;

    Phase CurrentPhase() const { return phase_; }
    // Whether the flow has ended (with a status or without).
    bool Ended() const;

    // The alert of a registered purchase.
    static constexpr std::string_view kDoneAlert = "購入処理が完了しました。";

    // "{0:#,0}": digits grouped by threes with commas.
    static std::string FormatPoint(std::uint64_t point);

protected:
    void Awake() override;
    void Start() override;
    void OnDestroy() override;

private:
    // The phase check: whether `event` fits the current phase (one of
    // `fits`); an error line when it does not.
    bool Fits(const char* event, std::initializer_list<Phase> fits) const;
    // The one writer of phase_ and of DataManager::isPurchase.
    void Enter(Phase to);
    void PublishPurchase();

    // Transitions (the table above).
    void RequestCheckBuyApi(const std::string& productId);
    void OnCheckBuyResult(ShopCheckBuyApi& api);
    void RequestCheckBuyApi(const ReceiptData& receiptData);
    void OnBuyResult(ShopBuyApi& api, const ReceiptData& record);
    void RequestDataApi();
    void OnDataResult(ShopDataApi& api);
    void RestoreByShopData(const std::vector<ShopData>& shop_data);
    // Registers the next found purchase, or waits for the store, or ends
    // the recovery with "OK".
    void RegisterNextFound();
    // A call refused because another one runs: removed, and the flow ends
    // unless the store still owes it an answer.
    void OnRefused(ShopApiBase& api);
    // The flow ended without a status (`to`: Dropped or Declined).
    void EndQuietly(Phase to);
    // The flow ended with `status`: told to the end listeners.
    void EndWith(ShopStatus status);

    // A call made from its template under this component; null (and the
    // flow dropped) when the template is missing.
    template <class Api>
    Api* MakeCall(std::string_view path);
    // Whether another purchase component (of the player's: one a page asked
    // for) still runs its flow.
    bool OtherRunning(bool player) const;
    // The chrome's notice that a shop call of the player's purchase did not
    // get through.
    void NoticeNoConnection();
    PrimeManager* Prime() const;

    std::string product_id;
    engine::Listeners<const std::string&> endPurchaseListener;
    engine::Listeners<> idleListener;
    Phase phase_ = Phase::Created;
    // A purchase the player started (not a recovery pass).
    bool player_ = false;
    // The registration under way (the registering phases).
    std::optional<ReceiptData> registering_;
    // A recovery's consumed purchases waiting for their registration, in
    // the order the store answered; registered one after the other.
    std::deque<ReceiptData> found_;
};
