// The store billing adapter: turns the purchase flow's requests into store
// operations and the store's events into the purchase callback's reports,
// and owns the pending receipt and the receipt backlog in the settings store.
//
// The pending receipt is one slot of five text entries. A receipt that is
// still unregistered when the slot is needed again, and every purchase a
// recovery inventory finds, waits in the backlog (one more text entry) until
// the shop server has answered its registration. Every change of the slot
// and the backlog is one durable settings transaction.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "engine/Component.h"
#include "engine/Handle.h"
#include "engine/Store.h"

class PrimeManager : public engine::Component {
public:
    // The pending receipt: the data of the last store purchase.
    struct ReceiptData {
        std::string product_id;
        std::string payload;
        std::string receipt;
        std::string signed_data;
        std::string signature;

        ReceiptData() = default;
        ReceiptData(std::string product_id_, std::string payload_, std::string receipt_, std::string signed_data_,
                    std::string signature_)
            : product_id(std::move(product_id_)),
              payload(std::move(payload_)),
              receipt(std::move(receipt_)),
              signed_data(std::move(signed_data_)),
              signature(std::move(signature_)) {}

        // A record holds a receipt when its receipt or its signed data is not empty.
        bool HasReceipt() const { return !receipt.empty() || !signed_data.empty(); }
        // Whether both records stand for the same store purchase.
        bool SameReceipt(const ReceiptData& o) const { return receipt == o.receipt && signed_data == o.signed_data; }
        friend bool operator==(const ReceiptData&, const ReceiptData&) = default;

        // What object dumps list. The payload, receipt, signed data and
        // signature stay out: a dump may end up in a log, and those are
        // never written out in full.
        BOOST_DESCRIBE_CLASS(ReceiptData, (), (product_id, HasReceipt), (), ())
    };

    // How the adapter reports to the purchase in progress.
    class PurchaseCallback {
    public:
        virtual ~PurchaseCallback() = default;
        virtual void PurchaseSuccess() = 0;
        virtual void PurchaseFailed(int error_code) = 0;
        virtual void ConsumeSuccess() = 0;
    };

    static constexpr std::int32_t REQUEST_LIST_FAILED = 1;
    static constexpr std::int32_t PURCHASE_FAILED = 2;
    static constexpr std::int32_t PURCHASE_CANCEL = 3;
    static constexpr std::int32_t INVENTORY_FAILED = 4;
    static constexpr std::int32_t CONSUME_FAILED = 5;

    // The settings entry that holds the receipt backlog (docs/settings.md).
    static constexpr std::string_view PREFS_KEY_RECEIPT_BACKLOG = "receipt_backlog";
    // Where a backlog text that does not read as a list is kept, unchanged.
    static constexpr std::string_view PREFS_KEY_RECEIPT_BACKLOG_UNREADABLE = "receipt_backlog_unreadable";

    // The purchase callback is a component; the weak handle makes a report
    // that arrives after that component was destroyed go nowhere.
    engine::Handle<engine::Component> mCallback;
    std::vector<std::string> productIdentifiers;
    std::string product_id;
    std::string payload;
    std::string receipt;
    std::string signed_data;
    std::string signature;
    bool isPrime = false;
    bool isRestore = false;
    // The receipt (SameReceipt identity) whose registration failure was last
    // shown to the user; its next failures stay quiet until it is answered.
    std::optional<ReceiptData> failureShown;

    void SetProductIdentifiers(std::vector<std::string> ids) { productIdentifiers = std::move(ids); }
    void SetCallBack(engine::Component* callback) { mCallback = callback; }

    virtual void PaymentRequest(const std::string& product_id_, const std::string& payload_);
    virtual bool CheckPurchases(const std::string& productId);
    virtual void ConsumeRequest(const std::string& productId);
    virtual void ReceiptRequest();

    // The pending receipt. Save and reset are one durable transaction each
    // and return whether it committed; a failed one leaves storage as it was
    // (the change stays queued in the settings store for its next save).
    // Saving over an unregistered receipt of another purchase first moves
    // that one to the backlog, in the same transaction.
    static bool SaveReceiptData(const ReceiptData& data);
    static ReceiptData LoadReceiptData();
    static bool ResetReceiptData();

    // The backlog, oldest first. An element that does not read as a record
    // is kept in storage and skipped here.
    static std::vector<ReceiptData> LoadReceiptBacklog();
    // Adds the records that are not held yet (in the slot or the backlog).
    static bool AddToReceiptBacklog(const std::vector<ReceiptData>& records);
    // The shop server answered the registration of `record`: it leaves the
    // backlog, and the slot is cleared when it holds the same purchase.
    static bool ReceiptAnswered(const ReceiptData& record);

protected:
    using Asker = engine::Handle<engine::Component>;
    // The callback to report to, or null (no purchase, or it is gone).
    PurchaseCallback* Callback() const;
    void ReportPurchaseSuccess();
    void ReportPurchaseFailed(int error_code);
    void ReportConsumeSuccess();
    // The same, to the component that asked for the operation answered.
    static void ReportPurchaseSuccess(const Asker& to);
    static void ReportPurchaseFailed(const Asker& to, int error_code);
    static void ReportConsumeSuccess(const Asker& to);
};

class PrimeAndroidManager : public PrimeManager, public engine::StoreListener {
public:
    // The store's public key for this app (Base64 of an RSA key); a build setting.
    std::string public_key;
    std::vector<engine::StorePurchase> purchasesList;

    void PaymentRequest(const std::string& product_id_, const std::string& payload_) override;
    bool CheckPurchases(const std::string& productId) override;
    void ConsumeRequest(const std::string& productId) override;
    void ReceiptRequest() override;

    // The store's events.
    void billingSupported() override;
    void billingNotSupported(const std::string& error) override;
    void queryInventorySucceeded(const std::vector<engine::StorePurchase>& owned,
                                 const std::vector<engine::StoreProduct>& products) override;
    void queryInventoryFailed(const std::string& error) override;
    void purchaseCompleteAwaitingVerification(const std::string& purchaseData, const std::string& signature) override;
    void purchaseSucceeded(const engine::StorePurchase& purchase) override;
    void purchaseFailed(const std::string& error, int responseCode) override;
    void consumePurchaseSucceeded(const engine::StorePurchase& purchase) override;
    void consumePurchaseFailed(const std::string& error) override;

protected:
    void Awake() override;
    void Start() override;
    void OnDestroy() override;

private:
    engine::StoreBilling* Store();
    // Asks the store's inventory for the current purchase callback, read
    // in recovery mode or for the purchase of product_id with payload.
    void QueryInventory(bool restore);
    void Consume(const std::string& productId, const Asker& asker, std::optional<ReceiptData> restored);
    // isPrime stays set while the store still owes an answer, whoever
    // cleared it on a report.
    void KeepBusy();

    // One inventory asked of the store and not answered yet, oldest first.
    // Each answer is read in the mode it was asked in and reported to the
    // component that asked, so a recovery pass's inventory and a
    // purchase's inventory asked close together never take each other's
    // answers.
    struct PendingInventory {
        bool restore = false;
        Asker asker;
        std::string productId;  // purchase mode: the product to buy
        std::string payload;
    };
    std::deque<PendingInventory> inventories_;
    // The store purchase asked and not answered yet.
    std::optional<PendingInventory> purchase_;

    // One consume asked of the store and not answered yet, oldest first.
    // The store answers consumes in the order asked; a consume asked for a
    // purchase found by a recovery inventory carries that purchase's record.
    struct PendingConsume {
        std::string productId;
        std::optional<ReceiptData> restored;
        Asker asker;
    };
    std::deque<PendingConsume> consumes_;
    bool subscribed_ = false;
};

class PrimeiOSManager : public PrimeManager {};
