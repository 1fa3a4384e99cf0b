#include "shop/ReceiptStore.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <nlohmann/json.hpp>

#include "core/Define.h"
#include "engine/Engine.h"
#include "engine/JsonRead.h"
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

using engine::listedSecret;
constexpr bool secretsListed() {
    for (const Field& f : kFields) {
        if (f.secret && !listedSecret(f.key)) return false;
    }
    return listedSecret(ReceiptStore::PREFS_KEY_RECEIPT_BACKLOG) &&
           listedSecret(ReceiptStore::PREFS_KEY_RECEIPT_BACKLOG_UNREADABLE) &&
           listedSecret(ReceiptStore::PREFS_KEY_ANSWERED_TOKENS) &&
           listedSecret(ReceiptStore::PREFS_KEY_ANSWERED_TOKENS_UNREADABLE) &&
           listedSecret(ReceiptStore::PREFS_KEY_RECEIPT_REFUSED) &&
           listedSecret(ReceiptStore::PREFS_KEY_RECEIPT_REFUSED_UNREADABLE);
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

// A stored JSON list and where a text of it that does not read as a list is
// kept instead.
struct ListEntry {
    std::string_view key;
    std::string_view asideKey;
    const char* what;        // for the lines about it
    const char* unwritable;  // the line when a change cannot be written as JSON
};
constexpr ListEntry kBacklogEntry{ReceiptStore::PREFS_KEY_RECEIPT_BACKLOG,
                                  ReceiptStore::PREFS_KEY_RECEIPT_BACKLOG_UNREADABLE, "receipt backlog",
                                  "a receipt cannot be written to the backlog (its text is not UTF-8)"};
constexpr ListEntry kRefusedEntry{ReceiptStore::PREFS_KEY_RECEIPT_REFUSED,
                                  ReceiptStore::PREFS_KEY_RECEIPT_REFUSED_UNREADABLE, "refused receipts",
                                  "a refused receipt cannot be written (its text is not UTF-8)"};
constexpr ListEntry kTokensEntry{ReceiptStore::PREFS_KEY_ANSWERED_TOKENS,
                                 ReceiptStore::PREFS_KEY_ANSWERED_TOKENS_UNREADABLE, "answered tokens",
                                 "an answered token cannot be written"};

// A list entry as stored: a JSON array (absent or empty text: none). A text
// that does not read as an array (malformed, or nested deeper than the
// readers allow) is moved, byte for byte, to the entry's aside key by the
// next write, so nothing stored is ever dropped; elements that are not
// records stay in the list.
struct StoredList {
    const ListEntry* entry;
    nlohmann::json list = nlohmann::json::array();
    std::optional<std::string> unreadable;
};

StoredList storedList(const ListEntry& entry) {
    StoredList out{&entry};
    const std::string* text = store().findString(entry.key);
    if (text == nullptr || text->empty()) return out;
    nlohmann::json j = engine::readJson(*text);
    if (j.is_array()) {
        out.list = std::move(j);
        return out;
    }
    out.unreadable = *text;
    // Said once per text, not on every look.
    static std::vector<std::pair<std::string_view, std::size_t>> reported;
    const std::size_t h = std::hash<std::string>{}(*text);
    auto seen = std::find_if(reported.begin(), reported.end(), [&](const auto& r) { return r.first == entry.key; });
    if (seen == reported.end() || seen->second != h) {
        if (seen == reported.end()) {
            reported.emplace_back(entry.key, h);
        } else {
            seen->second = h;
        }
        engine::logError(std::string("PrimeManager: the ") + entry.what +
                         " entry does not read as a list; it is kept aside as it is");
    }
    return out;
}

StoredList storedBacklog() { return storedList(kBacklogEntry); }

// Queues the list (and a text kept aside) for the next save; false, with
// nothing queued, when a record's text cannot be written as JSON (it is not
// UTF-8): the caller then changes nothing.
bool writeList(const StoredList& b) {
    std::string text;
    try {
        text = b.list.empty() ? std::string() : b.list.dump();
    } catch (const nlohmann::json::exception&) {
        engine::logError(std::string("PrimeManager: ") + b.entry->unwritable);
        return false;
    }
    engine::Settings& s = store();
    if (b.unreadable) {
        std::string kept = s.getString(b.entry->asideKey);
        if (!kept.empty()) kept += '\n';
        kept += *b.unreadable;
        s.setString(b.entry->asideKey, std::move(kept));
    }
    s.setString(b.entry->key, std::move(text));
    return true;
}

bool backlogHolds(const nlohmann::json& list, const ReceiptData& d) {
    return std::any_of(list.begin(), list.end(), [&](const nlohmann::json& e) {
        auto r = fromJson(e);
        return r && r->SameReceipt(d);
    });
}

// Every settings key of the receipt store.
constexpr std::initializer_list<std::string_view> kKeys = {
    Define::PREFS_KEY_PRODUCT_ID,
    Define::PREFS_KEY_PAYLOAD,
    Define::PREFS_KEY_RECEIPT,
    Define::PREFS_KEY_SIGNED_DADA,
    Define::PREFS_KEY_SIGNATURE,
    ReceiptStore::PREFS_KEY_RECEIPT_BACKLOG,
    ReceiptStore::PREFS_KEY_RECEIPT_BACKLOG_UNREADABLE,
    ReceiptStore::PREFS_KEY_ANSWERED_TOKENS,
    ReceiptStore::PREFS_KEY_ANSWERED_TOKENS_UNREADABLE,
    ReceiptStore::PREFS_KEY_RECEIPT_REFUSED,
    ReceiptStore::PREFS_KEY_RECEIPT_REFUSED_UNREADABLE,
};

// The receipt store's changes that were pending before a change that adds a
// receipt began (a removal an earlier failed save left queued): kept when
// that change is dropped.
std::vector<engine::SettingChange> pendingBefore() { return store().pendingOf(kKeys); }

// The durable check. A receipt counts as kept only on storage that outlives
// the process. A change that adds a receipt (`earlier`: what was pending
// before it) and does not reach such storage is dropped: with settings in
// memory only (the file cannot be written this run) or a commit that fails,
// no reader sees it and no later save writes it, so nothing is consumed that
// a crash could lose; the store keeps the purchase owned for a later run.
// Only what that change queued goes; what was pending before stays. A
// removal that fails stays queued: the next save retries it, and until then
// readers see the receipt that storage still holds.
bool commit(const char* what, const std::vector<engine::SettingChange>* earlier) {
    engine::Settings& s = store();
    const bool adds = earlier != nullptr;
    if (!s.backend().durable()) {
        if (adds) {
            s.discard(kKeys);
            s.requeue(*earlier);
        }
        s.save();
        engine::logError(std::string("PrimeManager: ") + what +
                         " is not on storage (settings are kept in memory only this run)");
        return false;
    }
    const bool ok = s.save();
    if (!ok && adds) {
        s.discard(kKeys);
        s.requeue(*earlier);
    }
    if (!ok) engine::logError(std::string("PrimeManager: ") + what + " is not on storage");
    return ok;
}

}  // namespace

bool ReceiptStore::Save(const ReceiptData& data) {
    const auto earlier = pendingBefore();
    const ReceiptData old = Load();
    std::size_t moved = 0;
    if (old.HasReceipt() && !old.SameReceipt(data)) {
        StoredList b = storedBacklog();
        if (!backlogHolds(b.list, old)) {
            b.list.push_back(toJson(old));
            // The old receipt must reach the backlog before the slot is reused.
            if (!writeList(b)) return false;
            moved = 1;
        }
    }
    writeSlot(store(), data);
    const bool ok = commit("the pending receipt", &earlier);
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
    const bool ok = commit("the cleared pending receipt", nullptr);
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
    const auto earlier = pendingBefore();
    StoredList b = storedBacklog();
    const ReceiptData slot = Load();
    std::size_t added = 0;
    for (const auto& r : records) {
        if (!r.HasReceipt() || backlogHolds(b.list, r) || (slot.HasReceipt() && slot.SameReceipt(r))) continue;
        b.list.push_back(toJson(r));
        ++added;
    }
    // Nothing new to add: what holds these records (the backlog, the slot)
    // must still be on storage.
    if (added == 0) return commit("the receipt backlog", nullptr);
    if (!writeList(b)) return false;
    const bool ok = commit("the receipt backlog", &earlier);
    engine::trace("receipt_backlog_added", {{"added", added}, {"held", b.list.size()}, {"durable", ok}});
    return ok;
}

namespace {

std::string signedField(const ReceiptData& record, const char* key) {
    const nlohmann::json j = engine::readJson(record.signed_data);
    if (!j.is_object()) return {};
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The answered tokens' list, each a digest of its token; tokens of the older
// form, kept in clear, read as their digests (`clear`: whether there were).
StoredList answeredTokens(bool* clear = nullptr) {
    StoredList tokens = storedList(kTokensEntry);
    for (auto& t : tokens.list) {
        if (!t.is_string() || t.get_ref<const std::string&>().rfind(engine::kSecretDigestPrefix, 0) == 0) continue;
        t = engine::secretDigest(t.get_ref<const std::string&>());
        if (clear != nullptr) *clear = true;
    }
    return tokens;
}

bool tokenListed(const nlohmann::json& list, const std::string& digest) {
    return std::any_of(list.begin(), list.end(), [&](const nlohmann::json& t) { return t == digest; });
}

// Queues the token's digest among the answered ones (the oldest go past the
// limit).
bool keepToken(const std::string& token) {
    if (token.empty()) return false;
    StoredList tokens = answeredTokens();
    const std::string digest = engine::secretDigest(token);
    if (tokenListed(tokens.list, digest)) return false;
    tokens.list.push_back(digest);
    while (tokens.list.size() > ReceiptStore::kAnsweredTokens) tokens.list.erase(tokens.list.begin());
    return writeList(tokens);
}

StoredList refusedList() { return storedList(kRefusedEntry); }

// Whether a refused-list entry stands for `record` (a reduced one by its order id).
bool refusedIs(const nlohmann::json& e, const ReceiptData& record) {
    if (auto r = fromJson(e)) return r->SameReceipt(record);
    const std::string order = e.is_object() ? e.value("order_id", "") : std::string();
    return !order.empty() && order == signedField(record, "orderId");
}

// Takes `record` off the refused list; whether it was there.
bool dropRefused(const ReceiptData& record) {
    StoredList refused = refusedList();
    const std::size_t before = refused.list.size();
    nlohmann::json kept = nlohmann::json::array();
    for (auto& e : refused.list) {
        if (!refusedIs(e, record)) kept.push_back(std::move(e));
    }
    if (kept.size() == before) return false;
    refused.list = std::move(kept);
    return writeList(refused);
}

}  // namespace

std::string ReceiptStore::Token(const ReceiptData& record) { return signedField(record, "purchaseToken"); }
std::string ReceiptStore::OrderId(const ReceiptData& record) { return signedField(record, "orderId"); }

bool ReceiptStore::TokenAnswered(const ReceiptData& record) { return TokenAnswered(Token(record)); }

bool ReceiptStore::TokenAnswered(const std::string& token) {
    return !token.empty() && tokenListed(answeredTokens().list, engine::secretDigest(token));
}

bool ReceiptStore::HoldsToken(const std::string& token) {
    if (token.empty()) return false;
    if (Token(Load()) == token) return true;
    for (const ReceiptData& r : Backlog()) {
        if (Token(r) == token) return true;
    }
    return TokenAnswered(token);
}

namespace {

// What queueing an answer changed: where the receipt was found.
struct AnsweredChange {
    bool inBacklog = false;
    bool inSlot = false;
    bool other = false;  // the answered tokens or the refused list
    std::size_t held = 0;
    bool any() const { return inBacklog || inSlot || other; }
};

// Queues the changes of an answered registration, for one commit.
AnsweredChange queueAnswered(const ReceiptData& record, bool accepted) {
    AnsweredChange c;
    StoredList b = storedBacklog();
    const std::size_t before = b.list.size();
    nlohmann::json kept = nlohmann::json::array();
    for (auto& e : b.list) {
        auto r = fromJson(e);
        if (!(r && r->SameReceipt(record))) kept.push_back(std::move(e));
    }
    c.inBacklog = kept.size() != before;
    c.held = kept.size();
    b.list = std::move(kept);
    // Removing never adds text, so this write cannot fail.
    if (c.inBacklog) writeList(b);
    const ReceiptData slot = ReceiptStore::Load();
    c.inSlot = slot.SameReceipt(record) && (slot.HasReceipt() || !slot.product_id.empty());
    if (c.inSlot) writeSlot(store(), ReceiptData());
    const bool tokenKept = accepted && keepToken(ReceiptStore::Token(record));
    // An accepted registration of a refused receipt (registered once more)
    // takes it off the refused list.
    const bool unrefused = accepted && dropRefused(record);
    c.other = tokenKept || unrefused;
    return c;
}

void traceAnswered(const AnsweredChange& c, bool ok) {
    if (c.inSlot) engine::trace("receipt_cleared", {{"durable", ok}});
    if (c.inBacklog) engine::trace("receipt_backlog_removed", {{"held", c.held}, {"durable", ok}});
}

}  // namespace

bool ReceiptStore::Answered(const ReceiptData& record, bool accepted) {
    const AnsweredChange c = queueAnswered(record, accepted);
    if (!c.any()) return true;
    const bool ok = commit("the answered receipt", nullptr);
    traceAnswered(c, ok);
    return ok;
}

bool ReceiptStore::Refused(const ReceiptData& record, int code) {
    StoredList refused = refusedList();
    nlohmann::json& list = refused.list;
    bool listed = false;
    for (auto& e : list) {
        if (!refusedIs(e, record)) continue;
        e["code"] = code;
        // Refused again at its last start: nothing more is tried.
        if (e.value("starts", 0) >= kRefusedStarts) e["final"] = true;
        listed = true;
    }
    if (!listed && record.HasReceipt()) {
        nlohmann::json e = toJson(record);
        e["order_id"] = signedField(record, "orderId");
        const nlohmann::json purchase = engine::readJson(record.signed_data);
        e["purchase_time"] =
            purchase.is_object() ? purchase.value("purchaseTime", nlohmann::json(0)) : nlohmann::json(0);
        e["code"] = code;
        e["starts"] = 0;
        list.push_back(std::move(e));
    }
    // A refusal that cannot be listed leaves the receipt where it is.
    if (!writeList(refused)) return false;
    engine::trace("receipt_refused", {{"product_id", record.product_id}, {"code", code}, {"held", list.size()}});
    // One transaction takes it off the slot or the backlog onto the list.
    const AnsweredChange c = queueAnswered(record, false);
    const bool ok = commit("the refused receipt", nullptr);
    traceAnswered(c, ok);
    return ok;
}

std::vector<ReceiptData> ReceiptStore::RetryRefused() {
    // Tokens stored in clear by an older client are rewritten as digests.
    bool clear = false;
    StoredList tokens = answeredTokens(&clear);
    if (clear && writeList(tokens)) commit("the answered tokens", nullptr);

    StoredList refused = refusedList();
    nlohmann::json& list = refused.list;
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
    if (!writeList(refused)) return {};
    // Back to the backlog in the same transaction: registered like any other.
    if (!Add(retry)) return {};
    engine::trace("receipt_refused_retried", {{"retried", retry.size()}});
    return retry;
}

std::vector<std::string> ReceiptStore::RefusedOrderIds() {
    std::vector<std::string> out;
    for (const auto& e : refusedList().list) {
        const std::string order = e.is_object() ? e.value("order_id", "") : std::string();
        if (!order.empty()) out.push_back(order);
    }
    return out;
}

int ReceiptStore::RefusedStarts(const ReceiptData& record) {
    for (const auto& e : refusedList().list) {
        if (e.is_object() && refusedIs(e, record)) return e.value("starts", 0);
    }
    return -1;
}

std::vector<ReceiptStore::RefusedPurchase> ReceiptStore::RefusedPurchases() {
    std::vector<RefusedPurchase> out;
    for (const auto& e : refusedList().list) {
        if (!e.is_object()) continue;
        RefusedPurchase p;
        p.order_id = e.value("order_id", "");
        p.product_id = e.value("product_id", "");
        p.code = e.value("code", 0);
        p.kept = fromJson(e).has_value() && !e.value("final", false);
        out.push_back(std::move(p));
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
