#include "shop/PendingPayments.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/DataManager.h"
#include "core/PlayerPrefsUtil.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Trace.h"
#include "shop/PrimeManager.h"
#include "shop/PurchaseAction.h"
#include "shop/PurchaseRules.h"
#include "shop/ReceiptStore.h"
#include "shop/RootAction.h"
#include "shop/ShopRecords.h"

namespace {

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

double realNow() { return engine::Engine::current().clock().realNow(); }

PurchaseFeedback* Feedback() {
    DataManager* data = DataManager::Instance();
    return data != nullptr ? &data->feedback : nullptr;
}

void TracePayment(const PendingPayments::Payment& p, const char* state) {
    engine::trace("pending_payment", {{"product_id", p.productId}, {"state", state}, {"order_id", p.orderId}});
}

}  // namespace

PendingPayments* PendingPayments::Current() {
    engine::Engine* e = engine::Engine::currentOrNull();
    return e != nullptr ? e->scene().findObjectOfType<PendingPayments>() : nullptr;
}

void PendingPayments::Awake() {
    // What an earlier run left waiting; an entry that does not read is
    // dropped (the store still holds its purchase, and the next recovery
    // inventory finds it again).
    const std::string text = PlayerPrefsUtil::LoadString(PREFS_KEY_PENDING_PAYMENTS);
    const nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
    if (list.is_array()) {
        for (const auto& e : list) {
            if (!e.is_object() || !e.contains("token") || !e["token"].is_string()) continue;
            Payment p;
            p.token = e["token"].get<std::string>();
            p.orderId = e.value("order_id", "");
            p.productId = e.value("product_id", "");
            p.title = e.value("title", "");
            p.completed = e.value("completed", false);
            if (!p.token.empty()) payments_.push_back(std::move(p));
        }
    }
    returnsSeen_ = engine::Engine::current().app().returnsToForeground();
    Publish();
}

void PendingPayments::Keep() {
    nlohmann::json list = nlohmann::json::array();
    for (const Payment& p : payments_) {
        list.push_back({{"token", p.token},
                        {"order_id", p.orderId},
                        {"product_id", p.productId},
                        {"title", p.title},
                        {"completed", p.completed}});
    }
    try {
        PlayerPrefsUtil::SaveString(PREFS_KEY_PENDING_PAYMENTS, payments_.empty() ? std::string() : list.dump());
    } catch (const nlohmann::json::exception&) {
        engine::logError("PendingPayments: a pending payment's text is not UTF-8 and is not kept");
    }
    Publish();
}

void PendingPayments::Publish() {
    PurchaseFeedback* f = Feedback();
    if (f == nullptr) return;
    std::vector<std::string> titles;
    for (const Payment& p : payments_) {
        if (!p.completed) titles.push_back(p.title.empty() ? p.productId : p.title);
    }
    f->pendingPayments = std::move(titles);
}

void PendingPayments::PurchasePending(const engine::StorePurchase& purchase, bool again) {
    const bool known = std::any_of(payments_.begin(), payments_.end(),
                                   [&](const Payment& p) { return p.token == purchase.purchaseToken; });
    if (!known) {
        Payment p{purchase.purchaseToken, purchase.orderId, purchase.productId, {}, false};
        // The pack's name as the shop lists it, when the shop's rows are held.
        if (DataManager* data = DataManager::Instance(); data != nullptr && data->shop_data) {
            for (const ShopData& row : *data->shop_data) {
                if (row.product_id && lower(*row.product_id) == lower(p.productId))
                    p.title = "サービスポイント " + std::to_string(row.num);
            }
        }
        TracePayment(p, "pending");
        payments_.push_back(std::move(p));
        Keep();
    }
    if (PurchaseFeedback* f = Feedback()) {
        const std::string text(again ? kStillPendingNotice : kPendingNotice);
        f->Notice(text);
        engine::trace("purchase_notice", {{"text", text}});
    }
    // The next look comes a full period later.
    nextLook_ = realNow() + kWatchSeconds;
}

void PendingPayments::Seen(const std::vector<engine::StorePurchase>& owned,
                           const std::vector<engine::StoreProduct>& products, bool byRecovery) {
    startLooked_ = true;
    bool changed = false;
    auto titleOf = [&](const std::string& productId) {
        for (const auto& pr : products)
            if (pr.productId == productId) return pr.title;
        return std::string();
    };
    for (const engine::StorePurchase& o : owned) {
        if (!o.pending()) continue;
        const bool known = std::any_of(payments_.begin(), payments_.end(),
                                       [&](const Payment& p) { return p.token == o.purchaseToken; });
        if (known) continue;
        // A payment this client did not see begin (an earlier install, a
        // run that ended before its answer): waited for all the same.
        Payment p{o.purchaseToken, o.orderId, o.productId, titleOf(o.productId), false};
        TracePayment(p, "pending");
        payments_.push_back(std::move(p));
        changed = true;
    }
    PurchaseFeedback* f = Feedback();
    const std::vector<std::string> refused = ReceiptStore::RefusedOrderIds();
    for (auto it = payments_.begin(); it != payments_.end();) {
        Payment& p = *it;
        if (const std::string t = titleOf(p.productId); !t.empty() && p.title != t) {
            p.title = t;
            changed = true;
        }
        const auto found = std::find_if(owned.begin(), owned.end(),
                                        [&](const engine::StorePurchase& o) { return o.purchaseToken == p.token; });
        if (found != owned.end()) {
            if (!found->pending() && !p.completed) {
                p.completed = true;
                TracePayment(p, "completed");
                changed = true;
            }
            // Purchased and still in the store: a pass takes it (the one
            // reading this inventory, or one asked for now).
            if (!found->pending() && !byRecovery) passWanted_ = true;
            ++it;
            continue;
        }
        // Gone from the store: taken by a recovery pass (the device holds it
        // or the shop answered it), or cancelled.
        if (ReceiptStore::HoldsToken(p.token)) {
            if (!p.completed) {
                p.completed = true;
                TracePayment(p, "completed");
                changed = true;
            }
            ++it;
            continue;
        }
        if (std::find(refused.begin(), refused.end(), p.orderId) != refused.end() && !p.orderId.empty()) {
            // Completed, taken and refused by the shop server: the refusal's
            // own handling has it now.
            it = payments_.erase(it);
            changed = true;
            continue;
        }
        if (!p.completed) {
            TracePayment(p, "cancelled");
            const std::string line = std::string(kCancelledLine) + (p.title.empty() ? p.productId : p.title);
            if (f != nullptr) {
                f->Notice(line);
                engine::trace("purchase_notice", {{"text", line}});
            }
        }
        it = payments_.erase(it);
        changed = true;
    }
    if (changed) Keep();
}

bool PendingPayments::Waiting(const std::string& productId) const {
    const std::string id = lower(productId);
    return std::any_of(payments_.begin(), payments_.end(),
                       [&](const Payment& p) { return !p.completed && lower(p.productId) == id; });
}

bool PendingPayments::RefuseWhileWaiting(const std::string& productId) {
    if (!Waiting(productId)) return false;
    engine::trace("pending_payment", {{"product_id", lower(productId)}, {"state", "refused_again"}});
    if (PurchaseFeedback* f = Feedback()) {
        f->Notice(std::string(kStillPendingNotice));
        engine::trace("purchase_notice", {{"text", std::string(kStillPendingNotice)}});
    }
    return true;
}

std::vector<PendingPayments::Payment> PendingPayments::Waiting() const {
    std::vector<Payment> out;
    for (const Payment& p : payments_)
        if (!p.completed) out.push_back(p);
    return out;
}

std::string PendingPayments::Explanation() const {
    const std::vector<Payment> waiting = Waiting();
    if (waiting.empty()) return {};
    std::string packs;
    for (const Payment& p : waiting) packs += (packs.empty() ? "" : "、") + (p.title.empty() ? p.productId : p.title);
    return "お支払い待ち " + std::to_string(waiting.size()) + "件（" + packs +
           "）。お支払いが済みしだい、ポイントは自動で届きます。";
}

bool PendingPayments::Explain() {
    const std::string text = Explanation();
    if (text.empty()) return false;
    if (PurchaseFeedback* f = Feedback()) {
        f->Notice(text);
        engine::trace("purchase_notice", {{"text", text}});
    }
    return true;
}

bool PendingPayments::Idle() {
    DataManager* data = DataManager::Instance();
    if (data == nullptr || data->session_id.empty()) return false;
    // What the per-frame recovery pass needs: no flow, no shop call, the
    // store free (and an adapter to ask).
    return data->primeManager.get() != nullptr && ShopGate::MayStartFramePass();
}

void PendingPayments::Look(const char* reason) {
    DataManager* data = DataManager::Instance();
    PrimeManager* prime = data != nullptr ? data->primeManager.get() : nullptr;
    if (prime == nullptr) return;
    // Every product of the shop when its rows are held, else the products
    // of the payments waited for: an answer over all of them tells which
    // are gone.
    std::vector<std::string> ids;
    if (data->shop_data) {
        for (const ShopData& row : *data->shop_data)
            if (row.product_id) ids.push_back(lower(*row.product_id));
    }
    for (const Payment& p : payments_)
        if (std::find(ids.begin(), ids.end(), p.productId) == ids.end()) ids.push_back(p.productId);
    ++looks_;
    engine::trace("pending_watch", {{"reason", reason}, {"products", ids.size()}});
    prime->WatchRequest(ids);
}

void PendingPayments::Update() {
    const double now = realNow();
    const std::uint64_t returns = engine::Engine::current().app().returnsToForeground();
    const bool returned = returns != returnsSeen_;

    // Credited: announced under the pass's completion alert, naming the pack.
    bool changed = false;
    for (auto it = payments_.begin(); it != payments_.end();) {
        if (it->completed && ReceiptStore::TokenAnswered(it->token)) {
            TracePayment(*it, "credited");
            const std::string line = std::string(kCompletedLine) + (it->title.empty() ? it->productId : it->title);
            if (PurchaseFeedback* f = Feedback()) {
                engine::trace("purchase_alert_note", {{"text", line}});
                f->AlertNote(line, std::string(PurchaseAction::kDoneAlert));
            }
            it = payments_.erase(it);
            changed = true;
            continue;
        }
        ++it;
    }
    if (changed) Keep();

    if (payments_.empty() || !Idle()) return;
    if (passWanted_) {
        // The recovery the client already has takes the completed payment
        // from the store: consume, then registration, credited once.
        passWanted_ = false;
        if (RootAction* root = engine::Engine::current().scene().findObjectOfType<RootAction>()) {
            engine::trace("pending_recovery", {});
            root->RestorePurchase();
        }
        return;
    }
    const char* reason = nullptr;
    if (returned) {
        returnsSeen_ = returns;
        if (engine::Engine::current().app().foreground()) reason = "foreground";
    }
    if (reason == nullptr && !startLooked_) reason = "start";
    if (reason == nullptr && now >= nextLook_) reason = "timer";
    if (reason == nullptr) return;
    // Worth a look while a payment waits for the store, or one completed is
    // still not taken (its pass could not run: the next look asks again).
    const bool open = std::any_of(payments_.begin(), payments_.end(),
                                  [](const Payment& p) { return !p.completed || !ReceiptStore::HoldsToken(p.token); });
    startLooked_ = true;
    nextLook_ = now + kWatchSeconds;
    if (open) Look(reason);
}
