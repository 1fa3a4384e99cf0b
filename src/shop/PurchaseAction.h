// One purchase of service points, from the page's request to the shop
// server's registration, or one recovery pass of the root's recovery.
//
// A flow moves through the phases of the transition table in
// shop/PurchaseRules.h; each event is handled by one function, which first
// checks that the event fits the current phase (one error line and nothing
// done when it does not), and every transition goes through Enter, which
// refuses one the table does not hold.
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
#include "shop/PurchaseRules.h"
#include "shop/ShopRecords.h"
#include "shop/ShopStatus.h"

class ShopApiBase;
class ShopBuyApi;
class ShopCheckBuyApi;
class ShopDataApi;

class PurchaseAction : public QuorvelKit::QuorvelSceneObject, public PrimeManager::PurchaseCallback {
public:
    using EndPurchaseListener = std::function<void(const std::string& status)>;
    using EndStatusListener = std::function<void(ShopStatus status)>;
    using IdleListener = std::function<void()>;

    using Phase = PurchasePhase;
    using Event = PurchaseEvent;
    static const char* PhaseName(Phase p);

    const std::string& ProductId() const { return product_id; }
    // Also becomes the adapter's one product identifier.
    void ProductId(const std::string& value);

    // Adds one listener; the id removes it again.
    // The end listeners hear "OK", "FAILED" or "TIMEOUT"; the status form
    // hands the ShopStatus itself (the word is made only for the former).
    int SubscribeEnd(EndPurchaseListener l);
    int SubscribeEnd(EndStatusListener l) { return endPurchaseListener.add(std::move(l), "end of purchase"); }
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
    // Without a record (the pending receipt's consume, or the app-wide
    // record of the last found purchase in a recovery).
    void ConsumeSuccess() override;
    void ConsumeSuccess(const std::optional<ReceiptData>& found) override;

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
    // The phase check: whether the table has a transition of `event` from
    // the current phase; an error line (naming it `what`) when it has none.
    bool Fits(const char* what, Event event) const;
    // The one writer of phase_ and of DataManager::isPurchase: false, with
    // one error line and nothing done, for a transition not in the table.
    bool Enter(Event event, Phase to);
    void PublishPurchase();
    // What may be set in which phase (debug builds).
    void CheckInvariants() const;

    // Transitions (the table above).
    void RequestCheckBuyApi(const std::string& productId);
    void OnCheckBuyResult(ShopCheckBuyApi& api);
    void RequestCheckBuyApi(const ReceiptData& receiptData, Event event);
    void OnBuyResult(ShopBuyApi& api, const ReceiptData& record);
    void RequestDataApi();
    void OnDataResult(ShopDataApi& api);
    void RestoreByShopData(const std::vector<ShopData>& shop_data, Event event);
    // Registers the next found purchase, or waits for the store, or ends
    // the recovery with "OK".
    void RegisterNextFound(Event event);
    // A call refused because another one runs: removed, and the flow ends
    // unless the store still owes it an answer.
    void OnRefused(ShopApiBase& api);
    // The flow ended without a status (`to`: Dropped or Declined).
    void EndQuietly(Event event, Phase to);
    // The flow ended with `status`: told to the end listeners.
    void EndWith(Event event, ShopStatus status);

    // A call made from its template under this component; null (and the
    // flow dropped) when the template is missing.
    template <class Api>
    Api* MakeCall(std::string_view path);
    // The same, and the flow enters `to` by `event` (the call goes again
    // when the table refuses that).
    template <class Api>
    Api* OpenCall(std::string_view path, Event event, Phase to);
    // Sends the call with `request(call)`: its end goes to `onResult(flow,
    // call)` while both live; a call refused because another one runs goes
    // to OnRefused.
    template <class Api, class OnResult, class Request>
    void SendCall(Api& api, OnResult onResult, Request request);
    // Whether another purchase component (of the player's: one a page asked
    // for) still runs its flow.
    bool OtherRunning(bool player) const;
    // The chrome's notice that a shop call of the player's purchase did not
    // get through.
    void NoticeNoConnection();
    PrimeManager* Prime() const;

    std::string product_id;
    engine::Listeners<ShopStatus> endPurchaseListener;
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
