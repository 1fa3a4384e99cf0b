#include "shop/PrimeManager.h"

#include <algorithm>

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

bool commit(const char* what) {
    const bool ok = store().save();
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
    if (added == 0) return true;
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

void PrimeManager::ReportPurchaseSuccess() {
    if (auto* cb = Callback()) cb->PurchaseSuccess();
}
void PrimeManager::ReportPurchaseFailed(int error_code) {
    if (auto* cb = Callback()) cb->PurchaseFailed(error_code);
}
void PrimeManager::ReportConsumeSuccess() {
    if (auto* cb = Callback()) cb->ConsumeSuccess();
}

void PrimeManager::PaymentRequest(const std::string& product_id_, const std::string& payload_) {
    product_id = product_id_;
    payload = payload_;
    isPrime = true;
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

void PrimeAndroidManager::QueryInventory() {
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
    product_id = toLower(product_id_);
    payload = payload_;
    QueryInventory();
}

bool PrimeAndroidManager::CheckPurchases(const std::string&) { return false; }

void PrimeAndroidManager::ConsumeRequest(const std::string& productId) {
    isPrime = true;
    consumes_.push_back({productId, std::nullopt});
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
    QueryInventory();
}

void PrimeAndroidManager::billingSupported() {}

void PrimeAndroidManager::billingNotSupported(const std::string&) {}

void PrimeAndroidManager::queryInventorySucceeded(const std::vector<engine::StorePurchase>& owned,
                                                  const std::vector<engine::StoreProduct>&) {
    purchasesList = owned;
    if (isRestore) {
        if (owned.empty()) {
            ReportPurchaseFailed(INVENTORY_FAILED);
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
            ReportPurchaseFailed(INVENTORY_FAILED);
            return;
        }
        DataManager* data = DataManager::Instance();
        for (std::size_t i = 0; i < owned.size(); ++i) {
            if (data != nullptr) data->receiptData = found[i];
            ConsumeRequest(owned[i].productId);
            consumes_.back().restored = found[i];
        }
        return;
    }
    if (product_id.empty()) {
        ReportPurchaseFailed(INVENTORY_FAILED);
        return;
    }
    auto it = std::find_if(owned.begin(), owned.end(),
                           [&](const engine::StorePurchase& p) { return p.productId == product_id; });
    if (it != owned.end()) {
        signed_data = it->originalJson;
        signature = it->signature;
        payload = it->developerPayload;
        if (!SaveReceiptData(ReceiptData(product_id, payload, receipt, signed_data, signature))) {
            // Not on storage: the purchase stays owned and unconsumed in the
            // store, where a recovery inventory finds it again.
            ReportPurchaseFailed(PURCHASE_FAILED);
            return;
        }
        ReportPurchaseSuccess();
        return;
    }
    if (engine::StoreBilling* s = Store()) s->purchaseProduct(product_id, payload);
}

void PrimeAndroidManager::queryInventoryFailed(const std::string&) { ReportPurchaseFailed(INVENTORY_FAILED); }

void PrimeAndroidManager::purchaseCompleteAwaitingVerification(const std::string& purchaseData,
                                                               const std::string& signature_) {
    signed_data = purchaseData;
    signature = signature_;
}

void PrimeAndroidManager::purchaseSucceeded(const engine::StorePurchase& purchase) {
    signed_data = purchase.originalJson;
    signature = purchase.signature;
    payload = purchase.developerPayload;
    if (!SaveReceiptData(ReceiptData(product_id, payload, receipt, signed_data, signature))) {
        // The store charged, but the receipt is not on storage: asking a
        // consume now would leave the purchase nowhere after a crash. It
        // stays unconsumed in the store, where recovery finds it.
        ReportPurchaseFailed(PURCHASE_FAILED);
        return;
    }
    ReportPurchaseSuccess();
}

void PrimeAndroidManager::purchaseFailed(const std::string&, int) { ReportPurchaseFailed(PURCHASE_CANCEL); }

void PrimeAndroidManager::consumePurchaseSucceeded(const engine::StorePurchase& purchase) {
    // The answer belongs to the oldest consume asked for this product (or,
    // failing that, the oldest consume asked).
    std::optional<ReceiptData> restored;
    if (!consumes_.empty()) {
        auto it = std::find_if(consumes_.begin(), consumes_.end(),
                               [&](const PendingConsume& c) { return c.productId == purchase.productId; });
        if (it == consumes_.end()) it = consumes_.begin();
        restored = it->restored;
        consumes_.erase(it);
    }
    if (restored) {
        // A purchase found by a recovery inventory: it waits in the backlog.
        // It is registered here only while that recovery still runs;
        // otherwise the recovery's per-frame look registers it.
        if (!isRestore) return;
        if (DataManager* data = DataManager::Instance()) data->receiptData = restored;
    }
    ReportConsumeSuccess();
}

void PrimeAndroidManager::consumePurchaseFailed(const std::string&) {
    bool restored = false;
    if (!consumes_.empty()) {
        restored = consumes_.front().restored.has_value();
        consumes_.pop_front();
    }
    // A found purchase whose recovery has ended stays in the backlog; the
    // report would only reach an unrelated purchase.
    if (restored && !isRestore) return;
    ReportPurchaseFailed(CONSUME_FAILED);
}
