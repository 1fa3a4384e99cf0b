// The store billing adapter: turns the purchase flow's requests into store
// operations and the store's events into the purchase callback's reports.
// The receipts it saves live in the receipt store (shop/ReceiptStore.h).
//
// Every store request is remembered until the store answers it, with what
// it asks (an inventory, a store purchase, a consume), its mode (a purchase
// or a recovery) and its asker (the purchase component the answer goes to).
// Each answer is read in the mode it was asked in and reported to its
// asker, so requests of a purchase and of a recovery pass asked close
// together never take each other's answers.
//
// The busy flag isPrime follows from these requests, in one place (Settle):
//
//   isPrime = (the store owes an answer) || (an outcome awaits a running flow)
//
// Only an answer to a request whose asker still runs awaits handling: an
// answer nobody asked for, or one that comes after its asker ended, is
// reported (or dropped) without marking the store busy, and a flow that ends
// (AskerEnded) leaves isPrime as the store's real state.
//
//   Free --request--> Owed --last answer--> Awaiting --OutcomeHandled()--> Free
//                     ^  |                     |
//                     +--+ answer, others      +--request--> Owed
//                          still owed
//
// | From      | Event                       | To       | What is done                          |
// |-----------|-----------------------------|----------|---------------------------------------|
// | any       | a request is asked          | Owed     | the request is remembered             |
// | Owed      | an answer, others still owed| Owed     | reported to the request's asker       |
// | Owed      | the last answer             | Awaiting | reported to the request's asker       |
// | Awaiting  | OutcomeHandled()            | Free     | (the flow handled a failure or a      |
// |           |                             |          |  consume, or a maker ended the flow)  |
// | Owed      | OutcomeHandled()            | Owed     | the next answer is awaited again      |
// | Owed      | an answer nobody awaits     | Owed/Free| reported to nobody's flow             |
// | Awaiting  | its asker ended             | Free     | (AskerEnded: nobody handles it now)   |
//
// isRestore is the mode of the last inventory asked (true: recovery), until
// the flow ends the recovery mode; SetMode is its one writer.
//
// A look at the store for pending payments (WatchRequest: an inventory in
// the watch mode) is owed like any request, so isPrime holds while it is;
// it has no asker, so its answer goes to PendingPayments only and awaitedBy_
// is left as the look found it (a look is no outcome of a flow). Purchases whose
// payment is pending are never stored or consumed: a purchase answered so
// reports PURCHASE_PENDING, and recovery inventories pass over them.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/DataManager.h"
#include "core/OwnedFlag.h"
#include "engine/Component.h"
#include "engine/Handle.h"
#include "engine/Store.h"
#include "shop/ReceiptData.h"
#include "shop/ReceiptStore.h"

class PrimeManager : public engine::Component {
public:
    using ReceiptData = ::ReceiptData;

    // How the adapter reports to the purchase in progress.
    class PurchaseCallback {
    public:
        virtual ~PurchaseCallback() = default;
        virtual void PurchaseSuccess() = 0;
        virtual void PurchaseFailed(int error_code) = 0;
        virtual void ConsumeSuccess() = 0;
        // The same, handed the record of the purchase consumed when a
        // recovery inventory found it (none: the pending receipt's consume).
        virtual void ConsumeSuccess(const std::optional<ReceiptData>& found) {
            (void)found;
            ConsumeSuccess();
        }
    };

    static constexpr std::int32_t REQUEST_LIST_FAILED = 1;
    static constexpr std::int32_t PURCHASE_FAILED = 2;
    static constexpr std::int32_t PURCHASE_CANCEL = 3;
    static constexpr std::int32_t INVENTORY_FAILED = 4;
    static constexpr std::int32_t CONSUME_FAILED = 5;
    // The store charged, but storage refused the receipt: the purchase stays
    // owned and unconsumed in the store, where a recovery finds it again.
    static constexpr std::int32_t RECEIPT_NOT_STORED = 6;
    // The store holds the purchase as pending (the player pays later):
    // nothing is charged, consumed or registered.
    static constexpr std::int32_t PURCHASE_PENDING = 7;

    // The purchase callback is a component; the weak handle makes a report
    // that arrives after that component was destroyed go nowhere.
    engine::Handle<engine::Component> mCallback;
    std::vector<std::string> productIdentifiers;
    std::string product_id;
    std::string payload;
    std::string receipt;
    std::string signed_data;
    std::string signature;
    // Written only by Settle() and SetMode(): read them, drive them through
    // the requests, the store's answers, OutcomeHandled and EndRecoveryMode.
    OwnedFlag<PrimeManager> isPrime;
    OwnedFlag<PrimeManager> isRestore;

    // What this run remembers of receipts whose registration keeps failing.
    RegistrationFailures failures;

    void SetProductIdentifiers(std::vector<std::string> ids) { productIdentifiers = std::move(ids); }
    void SetCallBack(engine::Component* callback) { mCallback = callback; }

    virtual void PaymentRequest(const std::string& product_id_, const std::string& payload_);
    virtual bool CheckPurchases(const std::string& productId);
    virtual void ConsumeRequest(const std::string& productId);
    virtual void ReceiptRequest();
    // Asks the store's inventory of these products only to see how pending
    // payments stand: the answer goes to PendingPayments, nothing is
    // consumed or reported to a purchase, and the flow's outcome awaited
    // stays as it was. None without a store.
    virtual void WatchRequest(const std::vector<std::string>&) {}
    // Whether the store still owes `asker` an answer.
    bool Owes(const engine::Component* asker) const;
    // Whether the store was asked to sell and has not answered (its own
    // purchase screen is up).
    bool Selling() const;

    // The flow handled the outcome of a store operation (a failure or a
    // consume success), or a maker ended a purchase: isPrime then stays
    // set only while the store owes an answer.
    void OutcomeHandled();
    // The flow `asker` ended (or went): the store's answers still owed to
    // it go to nobody, and nothing it was to handle keeps the store busy.
    void AskerEnded(const engine::Component* asker);
    // The flow's recovery mode is over: the next inventory answer is read
    // for a purchase.
    void EndRecoveryMode() { SetMode(Mode::Purchase); }

    // The pending receipt (the receipt store's slot).
    static bool SaveReceiptData(const ReceiptData& data) { return ReceiptStore::Save(data); }
    static ReceiptData LoadReceiptData() { return ReceiptStore::Load(); }
    static bool ResetReceiptData() { return ReceiptStore::Reset(); }

protected:
    using Asker = engine::Handle<engine::Component>;
    enum class Mode { Purchase, Recovery, Watch };

    // One store request not answered yet.
    struct StoreRequest {
        enum class Kind { Inventory, Purchase, Consume };
        Kind kind = Kind::Inventory;
        Mode mode = Mode::Purchase;
        Asker asker;
        std::string productId;  // purchase: the product to buy; consume: the product consumed
        std::string payload;    // purchase: the developer payload
        // A consume of a purchase a recovery inventory found: its record.
        std::optional<ReceiptData> found;
    };

    // A request asked of the store (Owed).
    void Asked(StoreRequest request);
    // The oldest owed request of `kind` (of `productId` first, when the
    // answer names one), taken out; none when nobody asked.
    std::optional<StoreRequest> Answered(StoreRequest::Kind kind, const std::string* productId = nullptr);
    // The one writer of isPrime.
    void Settle();
    // The one writer of isRestore.
    void SetMode(Mode mode) { isRestore = mode == Mode::Recovery; }

    static void ReportPurchaseSuccess(const Asker& to);
    static void ReportPurchaseFailed(const Asker& to, int error_code);
    static void ReportConsumeSuccess(const Asker& to, const std::optional<ReceiptData>& found = std::nullopt);

    std::deque<StoreRequest> owed_;
    // The flow an outcome came (or was asked) for that it has not handled
    // yet; null when none awaits one.
    Asker awaitedBy_;
};

class PrimeAndroidManager : public PrimeManager, public BillingAdapterOffer {
public:
    // The store's public key for this app (Base64 of an RSA key); a build setting.
    std::string public_key;
    std::vector<engine::StorePurchase> purchasesList;

    void PaymentRequest(const std::string& product_id_, const std::string& payload_) override;
    bool CheckPurchases(const std::string& productId) override;
    void ConsumeRequest(const std::string& productId) override;
    void ReceiptRequest() override;
    void WatchRequest(const std::vector<std::string>& productIds) override;

    engine::Handle<PrimeManager> OfferedAdapter() override { return this; }

    // The store's events, in the order they are subscribed.
    void billingSupportedEvent();
    void billingNotSupportedEvent(const std::string& error);
    void queryInventorySucceededEvent(const std::vector<engine::StorePurchase>& owned,
                                      const std::vector<engine::StoreProduct>& products);
    void queryInventoryFailedEvent(const std::string& error);
    void purchaseCompleteAwaitingVerificationEvent(const std::string& purchaseData, const std::string& signature);
    void purchaseSucceededEvent(const engine::StorePurchase& purchase);
    void purchaseFailedEvent(const std::string& error, int responseCode);
    void consumePurchaseSucceededEvent(const engine::StorePurchase& purchase);
    void consumePurchaseFailedEvent(const std::string& error);

protected:
    void Awake() override;
    void Start() override;
    void OnDestroy() override;

private:
    // The store's listener interface, handing each event to its handler.
    struct Events : engine::StoreListener {
        PrimeAndroidManager& a;
        explicit Events(PrimeAndroidManager& owner) : a(owner) {}
        void billingSupported() override { a.billingSupportedEvent(); }
        void billingNotSupported(const std::string& e) override { a.billingNotSupportedEvent(e); }
        void queryInventorySucceeded(const std::vector<engine::StorePurchase>& owned,
                                     const std::vector<engine::StoreProduct>& products) override {
            a.queryInventorySucceededEvent(owned, products);
        }
        void queryInventoryFailed(const std::string& e) override { a.queryInventoryFailedEvent(e); }
        void purchaseCompleteAwaitingVerification(const std::string& d, const std::string& s) override {
            a.purchaseCompleteAwaitingVerificationEvent(d, s);
        }
        void purchaseSucceeded(const engine::StorePurchase& p) override { a.purchaseSucceededEvent(p); }
        void purchaseFailed(const std::string& e, int code) override { a.purchaseFailedEvent(e, code); }
        void consumePurchaseSucceeded(const engine::StorePurchase& p) override { a.consumePurchaseSucceededEvent(p); }
        void consumePurchaseFailed(const std::string& e) override { a.consumePurchaseFailedEvent(e); }
    };

    engine::StoreBilling* Store();
    // Asks the store's inventory for the current purchase callback, in
    // `mode` (a purchase: of product_id with payload).
    void QueryInventory(Mode mode);
    void Consume(const std::string& productId, const Asker& asker, Mode mode, std::optional<ReceiptData> found);
    // Reads an inventory answer for a recovery: every owned purchase is
    // stored in the backlog, then consumed.
    void RecoveryInventory(const std::vector<engine::StorePurchase>& owned, const StoreRequest& asked);
    // Reads an inventory answer for a purchase: an owned purchase of the
    // product is the pending receipt, otherwise the store is asked to sell.
    void PurchaseInventory(const std::vector<engine::StorePurchase>& owned, const StoreRequest& asked);

    Events events_{*this};
    bool subscribed_ = false;
};

class PrimeiOSManager : public PrimeManager {};
