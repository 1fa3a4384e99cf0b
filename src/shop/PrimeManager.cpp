#include "shop/PrimeManager.h"

#include <algorithm>
#include <utility>

#include "core/BuildSettings.h"
#include "core/DataManager.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "shop/PendingPayments.h"

namespace {

std::string toLower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return s;
}

}  // namespace

// ---- what the store owes, and the busy flag ----

void PrimeManager::Asked(StoreRequest request) {
    // A look at pending payments (the watch mode) is owed like any request
    // but is no outcome of a flow: what a flow awaited, it still awaits.
    if (request.mode != Mode::Watch) awaitedBy_ = request.asker;
    owed_.push_back(std::move(request));
    Settle();
}

std::optional<PrimeManager::StoreRequest> PrimeManager::Answered(StoreRequest::Kind kind,
                                                                 const std::string* productId) {
    auto ofKind = [&](const StoreRequest& r) { return r.kind == kind; };
    auto it = owed_.end();
    if (productId != nullptr) {
        it = std::find_if(owed_.begin(), owed_.end(),
                          [&](const StoreRequest& r) { return ofKind(r) && r.productId == *productId; });
    }
    if (it == owed_.end()) it = std::find_if(owed_.begin(), owed_.end(), ofKind);
    if (it == owed_.end()) return std::nullopt;
    StoreRequest r = std::move(*it);
    owed_.erase(it);
    // An answer its asker still waits for is an outcome that flow has to
    // handle. One nobody asked for, or whose asker ended, marks nothing: no
    // flow would ever handle it, and the store would stay busy for the run.
    if (r.asker.get() != nullptr) awaitedBy_ = r.asker;
    return r;
}

void PrimeManager::OutcomeHandled() {
    awaitedBy_ = nullptr;
    Settle();
}

void PrimeManager::AskerEnded(const engine::Component* asker) {
    if (asker == nullptr) return;
    for (StoreRequest& r : owed_) {
        if (r.asker.get() == asker) r.asker = nullptr;
    }
    if (awaitedBy_.get() == asker) awaitedBy_ = nullptr;
    if (mCallback.get() == asker) mCallback = nullptr;
    Settle();
}

void PrimeManager::Settle() { isPrime = !owed_.empty() || awaitedBy_.get() != nullptr; }

bool PrimeManager::Owes(const engine::Component* asker) const {
    if (asker == nullptr) return false;
    return std::any_of(owed_.begin(), owed_.end(), [&](const StoreRequest& r) { return r.asker.get() == asker; });
}

bool PrimeManager::Selling() const {
    return std::any_of(owed_.begin(), owed_.end(),
                       [](const StoreRequest& r) { return r.kind == StoreRequest::Kind::Purchase; });
}

void PrimeManager::ReportPurchaseSuccess(const Asker& to) {
    if (auto* cb = dynamic_cast<PurchaseCallback*>(to.get())) cb->PurchaseSuccess();
}
void PrimeManager::ReportPurchaseFailed(const Asker& to, int error_code) {
    if (auto* cb = dynamic_cast<PurchaseCallback*>(to.get())) cb->PurchaseFailed(error_code);
}
void PrimeManager::ReportConsumeSuccess(const Asker& to, const std::optional<ReceiptData>& found) {
    if (auto* cb = dynamic_cast<PurchaseCallback*>(to.get())) cb->ConsumeSuccess(found);
}

// ---- base adapter: no store, a payment succeeds at once ----

void PrimeManager::PaymentRequest(const std::string& product_id_, const std::string& payload_) {
    product_id = product_id_;
    payload = payload_;
    SetMode(Mode::Purchase);  // a purchase is never read as a recovery
    awaitedBy_ = mCallback;
    Settle();
    if (!ReceiptStore::Save(ReceiptData(product_id, payload, receipt, signed_data, signature))) {
        ReportPurchaseFailed(mCallback, RECEIPT_NOT_STORED);
        return;
    }
    ReportPurchaseSuccess(mCallback);
}

bool PrimeManager::CheckPurchases(const std::string&) { return true; }

void PrimeManager::ConsumeRequest(const std::string&) {
    awaitedBy_ = mCallback;
    Settle();
    ReportConsumeSuccess(mCallback);
}

void PrimeManager::ReceiptRequest() {}

// ---- Android adapter: requests ----

void PrimeAndroidManager::Awake() {
    if (public_key.empty()) public_key = BuildSettings::current().publicKey;
}

void PrimeAndroidManager::Start() {
    engine::StoreBilling* s = Store();
    if (s == nullptr) return;  // reported when an operation needs the store
    s->setListener(&events_);
    subscribed_ = true;
    s->init(public_key);
    s->setAutoVerifySignatures(true);
}

void PrimeAndroidManager::OnDestroy() {
    if (!subscribed_) return;
    subscribed_ = false;
    if (engine::StoreBilling* s = Store()) {
        s->setListener(nullptr);
        s->unbind();
    }
}

engine::StoreBilling* PrimeAndroidManager::Store() {
    engine::Engine* e = engine::Engine::currentOrNull();
    return e != nullptr ? e->store() : nullptr;
}

void PrimeAndroidManager::QueryInventory(Mode mode) {
    const bool purchase = mode == Mode::Purchase;
    Asked({StoreRequest::Kind::Inventory, mode, mCallback, purchase ? product_id : std::string(),
           purchase ? payload : std::string(), std::nullopt});
    engine::StoreBilling* s = subscribed_ ? Store() : nullptr;
    if (s == nullptr) {
        // Without a store no event would ever follow: report the failure as
        // the store would, between frames, so the flow does not wait forever.
        engine::logError("PrimeAndroidManager: no store billing on this host");
        engine::Handle<PrimeAndroidManager> self(this);
        engine::Engine::current().post([self] {
            if (auto* a = self.get()) a->queryInventoryFailedEvent("no store");
        });
        return;
    }
    s->queryInventory(productIdentifiers);
}

void PrimeAndroidManager::PaymentRequest(const std::string& product_id_, const std::string& payload_) {
    // A purchase's inventory is read for the purchase, also while a
    // recovery left its mode set.
    SetMode(Mode::Purchase);
    product_id = toLower(product_id_);
    payload = payload_;
    QueryInventory(Mode::Purchase);
}

bool PrimeAndroidManager::CheckPurchases(const std::string&) { return false; }

void PrimeAndroidManager::ConsumeRequest(const std::string& productId) {
    Consume(productId, mCallback, Mode::Purchase, std::nullopt);
}

void PrimeAndroidManager::Consume(const std::string& productId, const Asker& asker, Mode mode,
                                  std::optional<ReceiptData> found) {
    Asked({StoreRequest::Kind::Consume, mode, asker, productId, std::string(), std::move(found)});
    engine::StoreBilling* s = subscribed_ ? Store() : nullptr;
    if (s == nullptr) {
        engine::Handle<PrimeAndroidManager> self(this);
        engine::Engine::current().post([self] {
            if (auto* a = self.get()) a->consumePurchaseFailedEvent("no store");
        });
        return;
    }
    s->consumeProduct(productId);
}

void PrimeAndroidManager::ReceiptRequest() {
    SetMode(Mode::Recovery);
    QueryInventory(Mode::Recovery);
}

void PrimeAndroidManager::WatchRequest(const std::vector<std::string>& productIds) {
    engine::StoreBilling* s = subscribed_ ? Store() : nullptr;
    if (s == nullptr) return;
    // A look asks nothing of the flow (no asker): what it awaited, it still
    // awaits.
    Asked({StoreRequest::Kind::Inventory, Mode::Watch, Asker(), std::string(), std::string(), std::nullopt});
    s->queryInventory(productIds);
}

// ---- Android adapter: the store's events ----

void PrimeAndroidManager::billingSupportedEvent() {}

void PrimeAndroidManager::billingNotSupportedEvent(const std::string&) {}

void PrimeAndroidManager::queryInventorySucceededEvent(const std::vector<engine::StorePurchase>& owned,
                                                       const std::vector<engine::StoreProduct>& products) {
    purchasesList = owned;
    // An answer nobody asked for is read in the current mode for the
    // current callback.
    const StoreRequest asked =
        Answered(StoreRequest::Kind::Inventory)
            .value_or(StoreRequest{StoreRequest::Kind::Inventory, isRestore ? Mode::Recovery : Mode::Purchase,
                                   mCallback, product_id, payload, std::nullopt});
    if (asked.mode == Mode::Watch) {
        if (PendingPayments* pending = PendingPayments::Current()) pending->Seen(owned, products);
    } else if (asked.mode == Mode::Recovery) {
        // A recovery's inventory covers every product of the shop; the pass
        // takes a completed payment itself.
        if (PendingPayments* pending = PendingPayments::Current()) pending->Seen(owned, products, true);
        RecoveryInventory(owned, asked);
    } else {
        PurchaseInventory(owned, asked);
    }
    Settle();
}

void PrimeAndroidManager::RecoveryInventory(const std::vector<engine::StorePurchase>& all, const StoreRequest& asked) {
    // A purchase whose payment is pending is not charged: it is neither
    // stored nor consumed (a later pass takes it once it is purchased).
    std::vector<engine::StorePurchase> owned;
    for (const auto& p : all) {
        if (!p.pending()) owned.push_back(p);
    }
    if (owned.empty()) {
        ReportPurchaseFailed(asked.asker, INVENTORY_FAILED);
        return;
    }
    // Every found purchase is on storage before any consume is asked: once
    // consumed, the store no longer lists it, and the backlog is then the
    // only place it lives until its registration is answered.
    std::vector<ReceiptData> found;
    for (const auto& p : owned) {
        found.emplace_back(p.productId, p.developerPayload, std::string(), p.originalJson, p.signature);
    }
    if (!ReceiptStore::Add(found)) {
        ReportPurchaseFailed(asked.asker, INVENTORY_FAILED);
        return;
    }
    for (std::size_t i = 0; i < owned.size(); ++i) Consume(owned[i].productId, asked.asker, Mode::Recovery, found[i]);
}

void PrimeAndroidManager::PurchaseInventory(const std::vector<engine::StorePurchase>& owned,
                                            const StoreRequest& asked) {
    if (asked.productId.empty()) {
        ReportPurchaseFailed(asked.asker, INVENTORY_FAILED);
        return;
    }
    auto it = std::find_if(owned.begin(), owned.end(),
                           [&](const engine::StorePurchase& p) { return p.productId == asked.productId; });
    if (it != owned.end() && it->pending()) {
        // Its payment is still pending: nothing to consume or register, and
        // the store would refuse to sell it again.
        if (PendingPayments* pending = PendingPayments::Current()) pending->PurchasePending(*it, true);
        ReportPurchaseFailed(asked.asker, PURCHASE_PENDING);
        return;
    }
    if (it != owned.end()) {
        product_id = asked.productId;
        signed_data = it->originalJson;
        signature = it->signature;
        payload = it->developerPayload;
        if (!ReceiptStore::Save(ReceiptData(product_id, payload, receipt, signed_data, signature))) {
            // Not on storage: the purchase stays owned and unconsumed in the
            // store, where a recovery inventory finds it again.
            ReportPurchaseFailed(asked.asker, RECEIPT_NOT_STORED);
            return;
        }
        ReportPurchaseSuccess(asked.asker);
        return;
    }
    engine::StoreBilling* s = Store();
    if (s == nullptr) {
        ReportPurchaseFailed(asked.asker, PURCHASE_FAILED);
        return;
    }
    StoreRequest purchase = asked;
    purchase.kind = StoreRequest::Kind::Purchase;
    Asked(std::move(purchase));
    s->purchaseProduct(asked.productId, asked.payload);
}

void PrimeAndroidManager::queryInventoryFailedEvent(const std::string&) {
    const auto asked = Answered(StoreRequest::Kind::Inventory);
    if (asked && asked->mode == Mode::Watch) {
        // A look that failed: the next one tries again.
        Settle();
        return;
    }
    ReportPurchaseFailed(asked ? asked->asker : mCallback, INVENTORY_FAILED);
    Settle();
}

void PrimeAndroidManager::purchaseCompleteAwaitingVerificationEvent(const std::string& purchaseData,
                                                                    const std::string& signature_) {
    signed_data = purchaseData;
    signature = signature_;
}

void PrimeAndroidManager::purchaseSucceededEvent(const engine::StorePurchase& purchase) {
    const auto asked = Answered(StoreRequest::Kind::Purchase);
    const Asker asker = asked ? asked->asker : mCallback;
    if (purchase.pending()) {
        // The player pays later: nothing is charged yet, so nothing is
        // stored, consumed or registered; the flow ends like a cancel.
        signed_data.clear();
        signature.clear();
        if (PendingPayments* pending = PendingPayments::Current()) pending->PurchasePending(purchase);
        ReportPurchaseFailed(asker, PURCHASE_PENDING);
        Settle();
        return;
    }
    if (asked) product_id = asked->productId;
    signed_data = purchase.originalJson;
    signature = purchase.signature;
    payload = purchase.developerPayload;
    if (!ReceiptStore::Save(ReceiptData(product_id, payload, receipt, signed_data, signature))) {
        // The store charged, but the receipt is not on storage: asking a
        // consume now would leave the purchase nowhere after a crash. It
        // stays unconsumed in the store, where recovery finds it.
        ReportPurchaseFailed(asker, RECEIPT_NOT_STORED);
    } else {
        ReportPurchaseSuccess(asker);
    }
    Settle();
}

void PrimeAndroidManager::purchaseFailedEvent(const std::string&, int) {
    const auto asked = Answered(StoreRequest::Kind::Purchase);
    ReportPurchaseFailed(asked ? asked->asker : mCallback, PURCHASE_CANCEL);
    Settle();
}

void PrimeAndroidManager::consumePurchaseSucceededEvent(const engine::StorePurchase& purchase) {
    const auto asked = Answered(StoreRequest::Kind::Consume, &purchase.productId);
    const Asker asker = asked ? asked->asker : mCallback;
    if (asked && asked->found) {
        // A purchase found by a recovery inventory: it waits in the backlog.
        // It is registered here while the pass that found it still runs;
        // otherwise the recovery's per-frame look registers it.
        if (asker.get() == nullptr) {
            Settle();
            return;
        }
        // The app-wide record of the last found purchase; the flow is handed
        // its own record with the report.
        if (DataManager* data = DataManager::Instance()) data->receiptData = asked->found;
    }
    ReportConsumeSuccess(asker, asked ? asked->found : std::nullopt);
    Settle();
}

void PrimeAndroidManager::consumePurchaseFailedEvent(const std::string&) {
    // A failed consume's answer names no product: the oldest consume asked.
    const auto asked = Answered(StoreRequest::Kind::Consume);
    ReportPurchaseFailed(asked ? asked->asker : mCallback, CONSUME_FAILED);
    Settle();
}
