#include "shop/PrimeManager.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/BuildSettings.h"
#include "core/DataManager.h"
#include "core/Define.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Trace.h"

namespace {

engine::Settings& store() { return engine::Engine::current().settings(); }

void writeSlot(engine::Settings& s, const PrimeManager::ReceiptData& d) {
    s.setString(Define::PREFS_KEY_PRODUCT_ID, d.product_id);
    s.setString(Define::PREFS_KEY_PAYLOAD, d.payload);
    s.setString(Define::PREFS_KEY_RECEIPT, d.receipt);
    s.setString(Define::PREFS_KEY_SIGNED_DADA, d.signed_data);
    s.setString(Define::PREFS_KEY_SIGNATURE, d.signature);
}

nlohmann::json toJson(const PrimeManager::ReceiptData& d) {
    return {{"product_id", d.product_id},
            {"payload", d.payload},
            {"receipt", d.receipt},
            {"signed_data", d.signed_data},
            {"signature", d.signature}};
}

std::optional<PrimeManager::ReceiptData> fromJson(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    PrimeManager::ReceiptData d;
    std::string* fields[] = {&d.product_id, &d.payload, &d.receipt, &d.signed_data, &d.signature};
    const char* keys[] = {"product_id", "payload", "receipt", "signed_data", "signature"};
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        auto it = j.find(keys[i]);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        *fields[i] = it->get<std::string>();
    }
    return d;
}

// The backlog entry as stored: a JSON array (absent or empty text: none).
// A text that does not read as an array is moved, byte for byte, to the
// entry PREFS_KEY_RECEIPT_BACKLOG_UNREADABLE by the next write, so nothing
// stored is ever dropped; elements that are not records stay in the list.
struct StoredBacklog {
    nlohmann::json list = nlohmann::json::array();
    std::optional<std::string> unreadable;
};

StoredBacklog storedBacklog() {
    StoredBacklog out;
    const std::string* text = store().findString(PrimeManager::PREFS_KEY_RECEIPT_BACKLOG);
    if (text == nullptr || text->empty()) return out;
    nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_array()) {
        out.list = std::move(j);
        return out;
    }
    out.unreadable = *text;
    // Said once per text, not on every look.
    static std::size_t reported = 0;
    const std::size_t h = std::hash<std::string>{}(*text);
    if (h != reported) {
        reported = h;
        engine::logError("PrimeManager: the receipt backlog entry does not read as a list; it is kept aside as it is");
    }
    return out;
}

// Queues the list (and a text kept aside) for the next save; false, with
// nothing queued, when a record's text cannot be written as JSON (it is not
// UTF-8): the caller then changes nothing.
bool writeBacklog(const StoredBacklog& b) {
    std::string text;
    try {
        text = b.list.empty() ? std::string() : b.list.dump();
    } catch (const nlohmann::json::exception&) {
        engine::logError("PrimeManager: a receipt cannot be written to the backlog (its text is not UTF-8)");
        return false;
    }
    engine::Settings& s = store();
    if (b.unreadable) {
        std::string kept = s.getString(PrimeManager::PREFS_KEY_RECEIPT_BACKLOG_UNREADABLE);
        if (!kept.empty()) kept += '\n';
        kept += *b.unreadable;
        s.setString(PrimeManager::PREFS_KEY_RECEIPT_BACKLOG_UNREADABLE, std::move(kept));
    }
    s.setString(PrimeManager::PREFS_KEY_RECEIPT_BACKLOG, std::move(text));
    return true;
}

bool backlogHolds(const nlohmann::json& list, const PrimeManager::ReceiptData& d) {
    return std::any_of(list.begin(), list.end(), [&](const nlohmann::json& e) {
        auto r = fromJson(e);
        return r && r->SameReceipt(d);
    });
}

// A receipt counts as kept only on storage that outlives the process: with
// settings in memory only (the file cannot be written this run) a save is
// refused, so nothing is consumed that a crash could lose; the store keeps
// the purchase owned for a later run.
bool commit(const char* what) {
    engine::Settings& s = store();
    if (!s.backend().durable()) {
        s.save();
        engine::logError(std::string("PrimeManager: ") + what +
                         " is not on storage (settings are kept in memory only this run)");
        return false;
    }
    const bool ok = s.save();
    if (!ok) engine::logError(std::string("PrimeManager: ") + what + " is not on storage");
    return ok;
}

std::string toLower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return s;
}

}  // namespace

// ---- pending receipt and backlog ----

bool PrimeManager::SaveReceiptData(const ReceiptData& data) {
    const ReceiptData old = LoadReceiptData();
    engine::Settings& s = store();
    std::size_t moved = 0;
    if (old.HasReceipt() && !old.SameReceipt(data)) {
        StoredBacklog b = storedBacklog();
        if (!backlogHolds(b.list, old)) {
            b.list.push_back(toJson(old));
            // The old receipt must reach the backlog before the slot is reused.
            if (!writeBacklog(b)) return false;
            moved = 1;
        }
    }
    writeSlot(s, data);
    const bool ok = commit("the pending receipt");
    engine::trace("receipt_saved", {{"product_id", data.product_id}, {"moved_to_backlog", moved}, {"durable", ok}});
    return ok;
}

PrimeManager::ReceiptData PrimeManager::LoadReceiptData() {
    const engine::Settings& s = store();
    return ReceiptData(s.getString(Define::PREFS_KEY_PRODUCT_ID), s.getString(Define::PREFS_KEY_PAYLOAD),
                       s.getString(Define::PREFS_KEY_RECEIPT), s.getString(Define::PREFS_KEY_SIGNED_DADA),
                       s.getString(Define::PREFS_KEY_SIGNATURE));
}

bool PrimeManager::ResetReceiptData() {
    writeSlot(store(), ReceiptData());
    const bool ok = commit("the cleared pending receipt");
    engine::trace("receipt_cleared", {{"durable", ok}});
    return ok;
}

std::vector<PrimeManager::ReceiptData> PrimeManager::LoadReceiptBacklog() {
    std::vector<ReceiptData> out;
    for (const auto& e : storedBacklog().list) {
        if (auto r = fromJson(e)) out.push_back(std::move(*r));
    }
    return out;
}

bool PrimeManager::AddToReceiptBacklog(const std::vector<ReceiptData>& records) {
    StoredBacklog b = storedBacklog();
    const ReceiptData slot = LoadReceiptData();
    std::size_t added = 0;
    for (const auto& r : records) {
        if (!r.HasReceipt() || backlogHolds(b.list, r) || (slot.HasReceipt() && slot.SameReceipt(r))) continue;
        b.list.push_back(toJson(r));
        ++added;
    }
    // Nothing new to add: what holds these records (the backlog, the slot)
    // must still be on storage, not only in the cache after a failed save.
    if (added == 0) return commit("the receipt backlog");
    if (!writeBacklog(b)) return false;
    const bool ok = commit("the receipt backlog");
    engine::trace("receipt_backlog_added", {{"added", added}, {"held", b.list.size()}, {"durable", ok}});
    return ok;
}

bool PrimeManager::ReceiptAnswered(const ReceiptData& record) {
    StoredBacklog b = storedBacklog();
    const std::size_t before = b.list.size();
    nlohmann::json kept = nlohmann::json::array();
    for (auto& e : b.list) {
        auto r = fromJson(e);
        if (!(r && r->SameReceipt(record))) kept.push_back(std::move(e));
    }
    const bool inBacklog = kept.size() != before;
    b.list = std::move(kept);
    // Removing never adds text, so this write cannot fail.
    if (inBacklog) writeBacklog(b);
    const ReceiptData slot = LoadReceiptData();
    const bool inSlot = slot.SameReceipt(record) && (slot.HasReceipt() || !slot.product_id.empty());
    if (inSlot) writeSlot(store(), ReceiptData());
    if (!inBacklog && !inSlot) return true;
    const bool ok = commit("the answered receipt");
    if (inSlot) engine::trace("receipt_cleared", {{"durable", ok}});
    if (inBacklog) engine::trace("receipt_backlog_removed", {{"held", b.list.size()}, {"durable", ok}});
    return ok;
}

// ---- base adapter: no store ----

PrimeManager::PurchaseCallback* PrimeManager::Callback() const {
    return dynamic_cast<PurchaseCallback*>(mCallback.get());
}

void PrimeManager::ReportPurchaseSuccess() { ReportPurchaseSuccess(mCallback); }
void PrimeManager::ReportPurchaseFailed(int error_code) { ReportPurchaseFailed(mCallback, error_code); }
void PrimeManager::ReportConsumeSuccess() { ReportConsumeSuccess(mCallback); }

void PrimeManager::ReportPurchaseSuccess(const Asker& to) {
    if (auto* cb = dynamic_cast<PurchaseCallback*>(to.get())) cb->PurchaseSuccess();
}
void PrimeManager::ReportPurchaseFailed(const Asker& to, int error_code) {
    if (auto* cb = dynamic_cast<PurchaseCallback*>(to.get())) cb->PurchaseFailed(error_code);
}
void PrimeManager::ReportConsumeSuccess(const Asker& to) {
    if (auto* cb = dynamic_cast<PurchaseCallback*>(to.get())) cb->ConsumeSuccess();
}

void PrimeManager::PaymentRequest(const std::string& product_id_, const std::string& payload_) {
    product_id = product_id_;
    payload = payload_;
    isPrime = true;
    isRestore = false;  // a purchase is never read as a recovery
    if (!SaveReceiptData(ReceiptData(product_id, payload, receipt, signed_data, signature))) {
        ReportPurchaseFailed(PURCHASE_FAILED);
        return;
    }
    ReportPurchaseSuccess();
}

bool PrimeManager::CheckPurchases(const std::string&) { return true; }

void PrimeManager::ConsumeRequest(const std::string&) { ReportConsumeSuccess(); }

void PrimeManager::ReceiptRequest() {}

// ---- Android adapter ----

void PrimeAndroidManager::Awake() {
    if (public_key.empty()) public_key = BuildSettings::current().publicKey;
}

void PrimeAndroidManager::Start() {
    engine::StoreBilling* s = Store();
    if (s == nullptr) return;  // reported when an operation needs the store
    s->setListener(this);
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

bool PrimeAndroidManager::Owes(const engine::Component* asker) const {
    if (asker == nullptr) return false;
    if (purchase_ && purchase_->asker.get() == asker) return true;
    return std::any_of(inventories_.begin(), inventories_.end(),
                       [&](const PendingInventory& i) { return i.asker.get() == asker; }) ||
           std::any_of(consumes_.begin(), consumes_.end(),
                       [&](const PendingConsume& i) { return i.asker.get() == asker; });
}

void PrimeAndroidManager::KeepBusy() {
    if (!inventories_.empty() || !consumes_.empty() || purchase_) isPrime = true;
}

void PrimeAndroidManager::QueryInventory(bool restore) {
    inventories_.push_back(
        {restore, mCallback, restore ? std::string() : product_id, restore ? std::string() : payload});
    engine::StoreBilling* s = subscribed_ ? Store() : nullptr;
    if (s == nullptr) {
        // Without a store no event would ever follow: report the failure as
        // the store would, between frames, so the flow does not wait forever.
        engine::logError("PrimeAndroidManager: no store billing on this host");
        engine::Handle<PrimeAndroidManager> self(this);
        engine::Engine::current().post([self] {
            if (auto* a = self.get()) a->queryInventoryFailed("no store");
        });
        return;
    }
    s->queryInventory(productIdentifiers);
}

void PrimeAndroidManager::PaymentRequest(const std::string& product_id_, const std::string& payload_) {
    isPrime = true;
    // A purchase's inventory is read for the purchase, also while a
    // recovery left its mode set.
    isRestore = false;
    product_id = toLower(product_id_);
    payload = payload_;
    QueryInventory(false);
}

bool PrimeAndroidManager::CheckPurchases(const std::string&) { return false; }

void PrimeAndroidManager::ConsumeRequest(const std::string& productId) { Consume(productId, mCallback, std::nullopt); }

void PrimeAndroidManager::Consume(const std::string& productId, const Asker& asker,
                                  std::optional<ReceiptData> restored) {
    isPrime = true;
    consumes_.push_back({productId, std::move(restored), asker});
    engine::StoreBilling* s = subscribed_ ? Store() : nullptr;
    if (s == nullptr) {
        engine::Handle<PrimeAndroidManager> self(this);
        engine::Engine::current().post([self] {
            if (auto* a = self.get()) a->consumePurchaseFailed("no store");
        });
        return;
    }
    s->consumeProduct(productId);
}

void PrimeAndroidManager::ReceiptRequest() {
    isPrime = true;
    isRestore = true;
    QueryInventory(true);
}

void PrimeAndroidManager::billingSupported() {}

void PrimeAndroidManager::billingNotSupported(const std::string&) {}

void PrimeAndroidManager::queryInventorySucceeded(const std::vector<engine::StorePurchase>& owned,
                                                  const std::vector<engine::StoreProduct>&) {
    purchasesList = owned;
    // An answer nobody asked for is read in the current mode for the
    // current callback.
    PendingInventory asked{isRestore, mCallback, product_id, payload};
    if (!inventories_.empty()) {
        asked = inventories_.front();
        inventories_.pop_front();
    }
    if (asked.restore) {
        if (owned.empty()) {
            ReportPurchaseFailed(asked.asker, INVENTORY_FAILED);
            KeepBusy();
            return;
        }
        // Every found purchase is on storage before any consume is asked:
        // once consumed, the store no longer lists it, and the backlog is
        // then the only place it lives until its registration is answered.
        std::vector<ReceiptData> found;
        for (const auto& p : owned) {
            found.emplace_back(p.productId, p.developerPayload, std::string(), p.originalJson, p.signature);
        }
        if (!AddToReceiptBacklog(found)) {
            ReportPurchaseFailed(asked.asker, INVENTORY_FAILED);
            KeepBusy();
            return;
        }
        for (std::size_t i = 0; i < owned.size(); ++i) Consume(owned[i].productId, asked.asker, found[i]);
        return;
    }
    if (asked.productId.empty()) {
        ReportPurchaseFailed(asked.asker, INVENTORY_FAILED);
        KeepBusy();
        return;
    }
    auto it = std::find_if(owned.begin(), owned.end(),
                           [&](const engine::StorePurchase& p) { return p.productId == asked.productId; });
    if (it != owned.end()) {
        product_id = asked.productId;
        signed_data = it->originalJson;
        signature = it->signature;
        payload = it->developerPayload;
        if (!SaveReceiptData(ReceiptData(product_id, payload, receipt, signed_data, signature))) {
            // Not on storage: the purchase stays owned and unconsumed in the
            // store, where a recovery inventory finds it again.
            ReportPurchaseFailed(asked.asker, PURCHASE_FAILED);
            KeepBusy();
            return;
        }
        ReportPurchaseSuccess(asked.asker);
        KeepBusy();
        return;
    }
    engine::StoreBilling* s = Store();
    if (s == nullptr) {
        ReportPurchaseFailed(asked.asker, PURCHASE_FAILED);
        KeepBusy();
        return;
    }
    purchase_ = asked;
    s->purchaseProduct(asked.productId, asked.payload);
}

void PrimeAndroidManager::queryInventoryFailed(const std::string&) {
    Asker asker = mCallback;
    if (!inventories_.empty()) {
        asker = inventories_.front().asker;
        inventories_.pop_front();
    }
    ReportPurchaseFailed(asker, INVENTORY_FAILED);
    KeepBusy();
}

void PrimeAndroidManager::purchaseCompleteAwaitingVerification(const std::string& purchaseData,
                                                               const std::string& signature_) {
    signed_data = purchaseData;
    signature = signature_;
}

void PrimeAndroidManager::purchaseSucceeded(const engine::StorePurchase& purchase) {
    const std::optional<PendingInventory> asked = std::exchange(purchase_, std::nullopt);
    const Asker asker = asked ? asked->asker : mCallback;
    if (asked) product_id = asked->productId;
    signed_data = purchase.originalJson;
    signature = purchase.signature;
    payload = purchase.developerPayload;
    if (!SaveReceiptData(ReceiptData(product_id, payload, receipt, signed_data, signature))) {
        // The store charged, but the receipt is not on storage: asking a
        // consume now would leave the purchase nowhere after a crash. It
        // stays unconsumed in the store, where recovery finds it.
        ReportPurchaseFailed(asker, PURCHASE_FAILED);
        KeepBusy();
        return;
    }
    ReportPurchaseSuccess(asker);
    KeepBusy();
}

void PrimeAndroidManager::purchaseFailed(const std::string&, int) {
    const std::optional<PendingInventory> asked = std::exchange(purchase_, std::nullopt);
    ReportPurchaseFailed(asked ? asked->asker : mCallback, PURCHASE_CANCEL);
    KeepBusy();
}

void PrimeAndroidManager::consumePurchaseSucceeded(const engine::StorePurchase& purchase) {
    // The answer belongs to the oldest consume asked for this product (or,
    // failing that, the oldest consume asked).
    std::optional<ReceiptData> restored;
    Asker asker = mCallback;
    if (!consumes_.empty()) {
        auto it = std::find_if(consumes_.begin(), consumes_.end(),
                               [&](const PendingConsume& c) { return c.productId == purchase.productId; });
        if (it == consumes_.end()) it = consumes_.begin();
        restored = it->restored;
        asker = it->asker;
        consumes_.erase(it);
    }
    if (restored) {
        // A purchase found by a recovery inventory: it waits in the backlog.
        // It is registered here while the pass that found it still runs;
        // otherwise the recovery's per-frame look registers it.
        if (asker.get() == nullptr) {
            KeepBusy();
            return;
        }
        if (DataManager* data = DataManager::Instance()) data->receiptData = restored;
    }
    ReportConsumeSuccess(asker);
    KeepBusy();
}

void PrimeAndroidManager::consumePurchaseFailed(const std::string&) {
    Asker asker = mCallback;
    if (!consumes_.empty()) {
        asker = consumes_.front().asker;
        consumes_.pop_front();
    }
    ReportPurchaseFailed(asker, CONSUME_FAILED);
    KeepBusy();
}
