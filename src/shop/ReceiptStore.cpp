#include "shop/ReceiptStore.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <nlohmann/json.hpp>

#include "core/Define.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Secrets.h"
#include "engine/Trace.h"

namespace {

// The record's fields, named once: the settings key of the slot entry (also
// the record's key in the backlog's JSON) and whether its value is secret.
struct Field {
    std::string_view key;
    std::string ReceiptData::*member;
    bool secret;
};
constexpr Field kFields[] = {
    {Define::PREFS_KEY_PRODUCT_ID, &ReceiptData::product_id, false},
    {Define::PREFS_KEY_PAYLOAD, &ReceiptData::payload, true},
    {Define::PREFS_KEY_RECEIPT, &ReceiptData::receipt, true},
    {Define::PREFS_KEY_SIGNED_DADA, &ReceiptData::signed_data, true},
    {Define::PREFS_KEY_SIGNATURE, &ReceiptData::signature, true},
};

constexpr bool listedSecret(std::string_view key) {
    return std::find(engine::kSecretKeys.begin(), engine::kSecretKeys.end(), key) != engine::kSecretKeys.end();
}
constexpr bool secretsListed() {
    for (const Field& f : kFields) {
        if (f.secret && !listedSecret(f.key)) return false;
    }
    return listedSecret(ReceiptStore::PREFS_KEY_RECEIPT_BACKLOG) &&
           listedSecret(ReceiptStore::PREFS_KEY_RECEIPT_BACKLOG_UNREADABLE) &&
           listedSecret(ReceiptStore::PREFS_KEY_ANSWERED_TOKENS) &&
           listedSecret(ReceiptStore::PREFS_KEY_RECEIPT_REFUSED);
}
static_assert(secretsListed(), "a secret entry of the receipt store is missing from engine::kSecretKeys");

engine::Settings& store() { return engine::Engine::current().settings(); }

void writeSlot(engine::Settings& s, const ReceiptData& d) {
    for (const Field& f : kFields) s.setString(f.key, d.*f.member);
}

nlohmann::json toJson(const ReceiptData& d) {
    nlohmann::json j = nlohmann::json::object();
    for (const Field& f : kFields) j[std::string(f.key)] = d.*f.member;
    return j;
}

std::optional<ReceiptData> fromJson(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    ReceiptData d;
    for (const Field& f : kFields) {
        auto it = j.find(f.key);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        d.*f.member = it->get<std::string>();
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
    const std::string* text = store().findString(ReceiptStore::PREFS_KEY_RECEIPT_BACKLOG);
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
        std::string kept = s.getString(ReceiptStore::PREFS_KEY_RECEIPT_BACKLOG_UNREADABLE);
        if (!kept.empty()) kept += '\n';
        kept += *b.unreadable;
        s.setString(ReceiptStore::PREFS_KEY_RECEIPT_BACKLOG_UNREADABLE, std::move(kept));
    }
    s.setString(ReceiptStore::PREFS_KEY_RECEIPT_BACKLOG, std::move(text));
    return true;
}

bool backlogHolds(const nlohmann::json& list, const ReceiptData& d) {
    return std::any_of(list.begin(), list.end(), [&](const nlohmann::json& e) {
        auto r = fromJson(e);
        return r && r->SameReceipt(d);
    });
}

// The durable check. A receipt counts as kept only on storage that outlives
// the process. A change that adds a receipt (`adds`) and does not reach such
// storage is dropped: with settings in memory only (the file cannot be
// written this run) or a commit that fails, no reader sees it and no later
// save writes it, so nothing is consumed that a crash could lose; the store
// keeps the purchase owned for a later run. A removal that fails stays
// queued: the next save retries it, and until then readers see the receipt
// that storage still holds.
bool commit(const char* what, bool adds) {
    static constexpr std::initializer_list<std::string_view> kKeys = {
        Define::PREFS_KEY_PRODUCT_ID,
        Define::PREFS_KEY_PAYLOAD,
        Define::PREFS_KEY_RECEIPT,
        Define::PREFS_KEY_SIGNED_DADA,
        Define::PREFS_KEY_SIGNATURE,
        ReceiptStore::PREFS_KEY_RECEIPT_BACKLOG,
        ReceiptStore::PREFS_KEY_RECEIPT_BACKLOG_UNREADABLE,
        ReceiptStore::PREFS_KEY_ANSWERED_TOKENS,
        ReceiptStore::PREFS_KEY_RECEIPT_REFUSED,
    };
    engine::Settings& s = store();
    if (!s.backend().durable()) {
        if (adds) s.discard(kKeys);
        s.save();
        engine::logError(std::string("PrimeManager: ") + what +
                         " is not on storage (settings are kept in memory only this run)");
        return false;
    }
    const bool ok = adds ? s.saveOrDrop(kKeys) : s.save();
    if (!ok) engine::logError(std::string("PrimeManager: ") + what + " is not on storage");
    return ok;
}

}  // namespace

bool ReceiptStore::Save(const ReceiptData& data) {
    const ReceiptData old = Load();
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
    writeSlot(store(), data);
    const bool ok = commit("the pending receipt", true);
    engine::trace("receipt_saved", {{"product_id", data.product_id}, {"moved_to_backlog", moved}, {"durable", ok}});
    return ok;
}

ReceiptData ReceiptStore::Load() {
    const engine::Settings& s = store();
    ReceiptData d;
    for (const Field& f : kFields) d.*f.member = s.getString(f.key);
    return d;
}

bool ReceiptStore::Reset() {
    writeSlot(store(), ReceiptData());
    const bool ok = commit("the cleared pending receipt", false);
    engine::trace("receipt_cleared", {{"durable", ok}});
    return ok;
}

std::vector<ReceiptData> ReceiptStore::Backlog() {
    std::vector<ReceiptData> out;
    for (const auto& e : storedBacklog().list) {
        if (auto r = fromJson(e)) out.push_back(std::move(*r));
    }
    return out;
}

bool ReceiptStore::Add(const std::vector<ReceiptData>& records) {
    StoredBacklog b = storedBacklog();
    const ReceiptData slot = Load();
    std::size_t added = 0;
    for (const auto& r : records) {
        if (!r.HasReceipt() || backlogHolds(b.list, r) || (slot.HasReceipt() && slot.SameReceipt(r))) continue;
        b.list.push_back(toJson(r));
        ++added;
    }
    // Nothing new to add: what holds these records (the backlog, the slot)
    // must still be on storage.
    if (added == 0) return commit("the receipt backlog", false);
    if (!writeBacklog(b)) return false;
    const bool ok = commit("the receipt backlog", true);
    engine::trace("receipt_backlog_added", {{"added", added}, {"held", b.list.size()}, {"durable", ok}});
    return ok;
}

namespace {

std::string signedField(const ReceiptData& record, const char* key) {
    const nlohmann::json j = nlohmann::json::parse(record.signed_data, nullptr, false);
    if (!j.is_object()) return {};
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A stored JSON list (absent, empty or unreadable text: none).
nlohmann::json storedList(std::string_view key) {
    const std::string* text = store().findString(key);
    if (text == nullptr || text->empty()) return nlohmann::json::array();
    nlohmann::json j = nlohmann::json::parse(*text, nullptr, false);
    return j.is_array() ? j : nlohmann::json::array();
}

nlohmann::json answeredTokens() { return storedList(ReceiptStore::PREFS_KEY_ANSWERED_TOKENS); }

// Queues the token among the answered ones (the oldest go past the limit).
bool keepToken(const std::string& token) {
    if (token.empty()) return false;
    nlohmann::json list = answeredTokens();
    for (const auto& t : list) {
        if (t.is_string() && t.get<std::string>() == token) return false;
    }
    list.push_back(token);
    while (list.size() > ReceiptStore::kAnsweredTokens) list.erase(list.begin());
    try {
        store().setString(ReceiptStore::PREFS_KEY_ANSWERED_TOKENS, list.dump());
    } catch (const nlohmann::json::exception&) {
        return false;  // a token that is not UTF-8 is not kept
    }
    return true;
}

nlohmann::json refusedList() { return storedList(ReceiptStore::PREFS_KEY_RECEIPT_REFUSED); }

bool writeRefused(const nlohmann::json& list) {
    try {
        store().setString(ReceiptStore::PREFS_KEY_RECEIPT_REFUSED, list.empty() ? std::string() : list.dump());
    } catch (const nlohmann::json::exception&) {
        engine::logError("PrimeManager: a refused receipt cannot be written (its text is not UTF-8)");
        return false;
    }
    return true;
}

// Whether a refused-list entry stands for `record` (a reduced one by its order id).
bool refusedIs(const nlohmann::json& e, const ReceiptData& record) {
    if (auto r = fromJson(e)) return r->SameReceipt(record);
    const std::string order = e.is_object() ? e.value("order_id", "") : std::string();
    return !order.empty() && order == signedField(record, "orderId");
}

// Takes `record` off the refused list; whether it was there.
bool dropRefused(const ReceiptData& record) {
    nlohmann::json list = refusedList();
    const std::size_t before = list.size();
    nlohmann::json kept = nlohmann::json::array();
    for (auto& e : list) {
        if (!refusedIs(e, record)) kept.push_back(std::move(e));
    }
    if (kept.size() == before) return false;
    return writeRefused(kept);
}

}  // namespace

std::string ReceiptStore::Token(const ReceiptData& record) { return signedField(record, "purchaseToken"); }
std::string ReceiptStore::OrderId(const ReceiptData& record) { return signedField(record, "orderId"); }

bool ReceiptStore::TokenAnswered(const ReceiptData& record) { return TokenAnswered(Token(record)); }

bool ReceiptStore::TokenAnswered(const std::string& token) {
    if (token.empty()) return false;
    for (const auto& t : answeredTokens()) {
        if (t.is_string() && t.get<std::string>() == token) return true;
    }
    return false;
}

bool ReceiptStore::HoldsToken(const std::string& token) {
    if (token.empty()) return false;
    if (Token(Load()) == token) return true;
    for (const ReceiptData& r : Backlog()) {
        if (Token(r) == token) return true;
    }
    return TokenAnswered(token);
}

bool ReceiptStore::Answered(const ReceiptData& record, bool accepted) {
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
    const ReceiptData slot = Load();
    const bool inSlot = slot.SameReceipt(record) && (slot.HasReceipt() || !slot.product_id.empty());
    if (inSlot) writeSlot(store(), ReceiptData());
    const bool tokenKept = accepted && keepToken(Token(record));
    // An accepted registration of a refused receipt (registered once more)
    // takes it off the refused list.
    const bool unrefused = accepted && dropRefused(record);
    if (!inBacklog && !inSlot && !tokenKept && !unrefused) return true;
    const bool ok = commit("the answered receipt", false);
    if (inSlot) engine::trace("receipt_cleared", {{"durable", ok}});
    if (inBacklog) engine::trace("receipt_backlog_removed", {{"held", b.list.size()}, {"durable", ok}});
    return ok;
}

bool ReceiptStore::Refused(const ReceiptData& record, int code) {
    nlohmann::json list = refusedList();
    bool listed = false;
    for (auto& e : list) {
        if (!refusedIs(e, record)) continue;
        e["code"] = code;
        listed = true;
    }
    if (!listed && record.HasReceipt()) {
        nlohmann::json e = toJson(record);
        e["order_id"] = signedField(record, "orderId");
        const nlohmann::json purchase = nlohmann::json::parse(record.signed_data, nullptr, false);
        e["purchase_time"] =
            purchase.is_object() ? purchase.value("purchaseTime", nlohmann::json(0)) : nlohmann::json(0);
        e["code"] = code;
        e["starts"] = 0;
        list.push_back(std::move(e));
    }
    if (writeRefused(list)) {
        engine::trace("receipt_refused", {{"product_id", record.product_id}, {"code", code}, {"held", list.size()}});
    }
    // The same transaction takes it out of the slot or the backlog.
    const bool ok = Answered(record);
    return (store().hasPendingChanges() ? commit("the refused receipt", false) : true) && ok;
}

std::vector<ReceiptData> ReceiptStore::RetryRefused() {
    nlohmann::json list = refusedList();
    std::vector<ReceiptData> retry;
    bool changed = false;
    for (auto& e : list) {
        auto r = fromJson(e);
        if (!r) continue;  // reduced already
        const int starts = e.value("starts", 0) + 1;
        changed = true;
        if (starts > kRefusedStarts) {
            // Kept for the player's support: no signature, payload or token.
            e = nlohmann::json{{"product_id", r->product_id},
                               {"order_id", e.value("order_id", "")},
                               {"purchase_time", e.value("purchase_time", nlohmann::json(0))},
                               {"code", e.value("code", 0)}};
            continue;
        }
        e["starts"] = starts;
        retry.push_back(std::move(*r));
    }
    if (!changed) return retry;
    if (!writeRefused(list)) return {};
    // Back to the backlog in the same transaction: registered like any other.
    if (!Add(retry)) return {};
    engine::trace("receipt_refused_retried", {{"retried", retry.size()}});
    return retry;
}

std::vector<std::string> ReceiptStore::RefusedOrderIds() {
    std::vector<std::string> out;
    for (const auto& e : refusedList()) {
        const std::string order = e.is_object() ? e.value("order_id", "") : std::string();
        if (!order.empty()) out.push_back(order);
    }
    return out;
}

bool ReceiptStore::Pending() {
    const engine::Settings& s = store();
    for (std::string_view key : {Define::PREFS_KEY_RECEIPT, Define::PREFS_KEY_SIGNED_DADA}) {
        const std::string* v = s.findString(key);
        if (v != nullptr && !v->empty()) return true;
    }
    const std::string* text = s.findString(PREFS_KEY_RECEIPT_BACKLOG);
    if (text == nullptr || text->empty()) return false;
    static std::string lastText;
    static bool lastHeld = false;
    if (*text != lastText) {
        lastText = *text;
        lastHeld = !Backlog().empty();
    }
    return lastHeld;
}

ReceiptData ReceiptStore::Next() {
    ReceiptData slot = Load();
    if (slot.HasReceipt()) return slot;
    std::vector<ReceiptData> backlog = Backlog();
    return backlog.empty() ? slot : std::move(backlog.front());
}

// ---- registration failures ----

bool RegistrationFailures::AlertDue(const ReceiptData& record) const {
    return !(alerted_ && alerted_->SameReceipt(record));
}

void RegistrationFailures::Answered(const ReceiptData& record) {
    if (alerted_ && alerted_->SameReceipt(record)) alerted_.reset();
}

void RegistrationFailures::AnsweredUnstored(const ReceiptData& record) {
    if (!AnsweredBefore(record)) answeredUnstored_.push_back(record);
}

bool RegistrationFailures::AnsweredBefore(const ReceiptData& record) const {
    return std::any_of(answeredUnstored_.begin(), answeredUnstored_.end(),
                       [&](const ReceiptData& r) { return r.SameReceipt(record); });
}

bool RegistrationFailures::Waiting(const ReceiptData& record, double now) {
    if (retryOf_ && retryOf_->SameReceipt(record)) return now < retryAt_;
    ResetBackOff();
    return false;
}

double RegistrationFailures::PassFailed(const ReceiptData& record, double now) {
    if (!retryOf_ || !retryOf_->SameReceipt(record)) {
        retryOf_ = record;
        failures_ = 0;
    }
    ++failures_;
    const double wait = std::min(kMaxRetryDelay, kFirstRetryDelay * std::pow(2.0, std::min(failures_ - 1, 20)));
    retryAt_ = now + wait;
    return wait;
}

void RegistrationFailures::ResetBackOff() {
    retryOf_.reset();
    failures_ = 0;
}

double RegistrationFailures::Wait(double now) const { return retryOf_ ? std::max(0.0, retryAt_ - now) : 0.0; }
