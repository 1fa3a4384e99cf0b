#include "shop/PurchaseAction.h"

#include <cassert>

#include "core/DataManager.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Trace.h"
#include "shop/PendingPayments.h"
#include "shop/PurchaseNotices.h"
#include "shop/PurchasePage.h"
#include "shop/PurchaseRules.h"
#include "shop/ReceiptStore.h"
#include "shop/ShopApi.h"
#include "shop/ShopTemplates.h"
#include "text/Text.h"

namespace {

constexpr std::string_view kDone = PurchaseAction::kDoneAlert;
constexpr std::string_view kRefused = "購入処理がエラーになりました。";
constexpr std::string_view kTimedOut = "購入処理がタイムアウトしました。";
constexpr std::string_view kBroken = "購入処理が中断しました。";
// Chrome texts around them (the pages never see these).
constexpr std::string_view kNoConnection = "通信に失敗しました。時間をおいてお試しください。";
constexpr std::string_view kPaymentKept = "お支払いは失われていません。通信が戻りしだい自動で反映されます。";

std::string_view StoreFailureMessage(int code) {
    switch (code) {
        case PrimeManager::REQUEST_LIST_FAILED: return "商品リスト取得に失敗しました。";
        case PrimeManager::PURCHASE_FAILED: return "購入に失敗しました。";
        case PrimeManager::PURCHASE_CANCEL: return "購入をキャンセルしました。";
        case PrimeManager::INVENTORY_FAILED: return "購入済リスト取得に失敗しました。";
        case PrimeManager::CONSUME_FAILED: return "消費リクエストに失敗しました。";
        default: return {};
    }
}

void Popup(std::string_view text) {
    engine::trace("purchase_alert", {{"text", std::string(text)}});
    if (auto* page = PurchasePage::Current()) page->WebViewPopup(text);
}

void Note(std::string text, std::string_view forAlert);

void DestroyCall(engine::Component& api) { engine::Engine::current().scene().destroy(api.sceneObject()); }

PurchaseFeedback* Feedback() {
    DataManager* data = DataManager::Instance();
    return data != nullptr ? &data->feedback : nullptr;
}

double RealNow() { return engine::Engine::current().clock().realNow(); }

// A line of the chrome under the alert just shown.
void Note(std::string text, std::string_view forAlert) {
    if (PurchaseFeedback* f = Feedback()) {
        engine::trace("purchase_alert_note", {{"text", text}});
        f->AlertNote(std::move(text), std::string(forAlert));
    }
}

}  // namespace

PurchasePage* PurchasePage::Current() {
    engine::Engine* e = engine::Engine::currentOrNull();
    PurchasePage* page = e != nullptr ? e->scene().findObjectOfType<PurchasePage>() : nullptr;
    if (page == nullptr) engine::logError("PurchaseAction: no page to show the purchase's outcome on");
    return page;
}

const char* PurchaseAction::PhaseName(Phase p) {
    switch (p) {
        case Phase::Created: return "created";
        case Phase::CheckingBuy: return "checking";
        case Phase::InStore: return "in the store";
        case Phase::Consuming: return "consuming";
        case Phase::Registering: return "registering";
        case Phase::ReadingShopData: return "reading shop data";
        case Phase::AskingStore: return "asking the store";
        case Phase::RegisteringFound: return "registering found purchases";
        case Phase::Dropped: return "dropped";
        case Phase::Declined: return "declined";
        case Phase::Ended: return "ended";
        case Phase::Gone: return "gone";
    }
    return "?";
}

std::string PurchaseAction::FormatPoint(std::uint64_t point) { return text::groupDigits(point); }

PrimeManager* PurchaseAction::Prime() const {
    DataManager* data = DataManager::Instance();
    return data != nullptr ? data->primeManager.get() : nullptr;
}

// ---- phases ----

bool PurchaseAction::Ended() const {
    return phase_ == Phase::Dropped || phase_ == Phase::Declined || phase_ == Phase::Ended || phase_ == Phase::Gone;
}

bool PurchaseAction::Fits(const char* what, Event event) const {
    if (PurchaseEventFits(phase_, event)) return true;
    engine::logError(std::string("PurchaseAction: ") + what + " while " + PhaseName(phase_) + " is ignored");
    return false;
}

bool PurchaseAction::Enter(Event event, Phase to) {
    if (!PurchaseTransitionAllowed(phase_, event, to)) {
        engine::logError(std::string("PurchaseAction: ") + PurchaseEventName(event) + " from " +
                         PurchasePhaseName(phase_) + " to " + PurchasePhaseName(to) +
                         " is not in the transition table; nothing done");
        return false;
    }
    phase_ = to;
    PublishPurchase();
#ifndef NDEBUG
    CheckInvariants();
#endif
    // An ended flow handles no store answer: what the store still owes it
    // goes to nobody, and the store is busy only while it owes something.
    if (Ended()) {
        if (PrimeManager* prime = Prime()) prime->AskerEnded(this);
    }
    return true;
}

void PurchaseAction::CheckInvariants() const {
    auto is = [this](std::initializer_list<Phase> phases) {
        for (Phase p : phases) {
            if (p == phase_) return true;
        }
        return false;
    };
    const char* broken = nullptr;
    if (registering_ && !is({Phase::Registering, Phase::RegisteringFound, Phase::Gone})) {
        broken = "a registration under way outside the registering phases";
    } else if (player_ && is({Phase::ReadingShopData, Phase::AskingStore, Phase::RegisteringFound})) {
        broken = "the player's purchase in a recovery phase";
    } else if (!found_.empty() &&
               !is({Phase::AskingStore, Phase::RegisteringFound, Phase::Dropped, Phase::Ended, Phase::Gone})) {
        broken = "found purchases waiting outside a recovery phase";
    } else if (DataManager* data = DataManager::Instance(); data != nullptr && !Ended() && !data->isPurchase) {
        broken = "a running flow with isPurchase false";
    }
    if (broken == nullptr) return;
    engine::logError(std::string("PurchaseAction: ") + broken + " (" + PurchasePhaseName(phase_) + ")");
    assert(false && "a purchase flow's invariant is broken");
}

void PurchaseAction::PublishPurchase() {
    DataManager* data = DataManager::Instance();
    if (data == nullptr) return;
    if (player_) {
        // The chrome's "a purchase of the player runs" (its busy overlay).
        PurchaseFeedback& f = data->feedback;
        const bool running = !Ended();
        if (running && !f.playerPurchase) f.playerPurchaseSince = RealNow();
        f.playerPurchase = running || OtherRunning(true);
    }
    switch (phase_) {
        case Phase::Created: data->isPurchase = true; break;
        case Phase::Declined:
        case Phase::Ended: data->isPurchase = false; break;
        case Phase::Gone: data->isPurchase = OtherRunning(false); break;
        default: break;  // running, or dropped: as it is
    }
}

bool PurchaseAction::OtherRunning(bool player) const {
    engine::Engine* e = engine::Engine::currentOrNull();
    if (e == nullptr) return false;
    std::vector<PurchaseAction*> all;
    for (const auto& root : e->scene().roots()) root->getComponentsInChildren(all, true);
    for (PurchaseAction* p : all) {
        if (p != this && (!player || p->player_) && !p->Ended() && !p->destroyPending() &&
            !p->sceneObject().destroyPending()) {
            return true;
        }
    }
    return false;
}

void PurchaseAction::EndQuietly(Event event, Phase to) {
    if (Ended()) return;
    if (!Enter(event, to)) return;
    engine::trace("purchase_idle", {{"product_id", product_id}});
    idleListener.notifyContained("purchase idle listener");
}

void PurchaseAction::NoticeNoConnection() {
    // Only for the player's own purchase, and not while another one of
    // theirs runs (that one goes on, under its overlay).
    if (!player_ || OtherRunning(true)) return;
    if (PurchaseFeedback* f = Feedback()) {
        f->Notice(std::string(kNoConnection));
        engine::trace("purchase_notice", {{"text", std::string(kNoConnection)}});
    }
}

void PurchaseAction::EndWith(Event event, ShopStatus status) {
    if (!Enter(event, Phase::Ended)) return;
    engine::trace("purchase_end", {{"status", std::string(StatusWord(status))}});
    endPurchaseListener.notifyContained("purchase end listener", status);
    // A recovery pass the listeners started (a page reload) does not hold
    // the per-frame recovery back: the end's value stands.
    PublishPurchase();
}

// ---- lifetime ----

void PurchaseAction::Awake() { Enter(Event::Awake, Phase::Created); }

void PurchaseAction::Start() {
    // A component whose flow already ended never takes the adapter's reports
    // from one that is still running.
    if (Ended()) return;
    if (PrimeManager* prime = Prime()) prime->SetCallBack(this);
}

void PurchaseAction::OnDestroy() { Enter(Event::Destroyed, Phase::Gone); }

void PurchaseAction::ProductId(const std::string& value) {
    product_id = value;
    if (PrimeManager* prime = Prime()) prime->SetProductIdentifiers({value});
}

// ---- shop calls ----

template <class Api>
Api* PurchaseAction::MakeCall(std::string_view path) {
    engine::SceneObject* obj = CreateSceneObject(path, &sceneObject());
    auto* api = obj != nullptr ? obj->getComponent<Api>() : nullptr;
    if (api == nullptr) {
        engine::logError("PurchaseAction: no shop call template at " + std::string(path));
        if (obj != nullptr) engine::Engine::current().scene().destroy(*obj);
        EndQuietly(Event::NoTemplate, Phase::Dropped);
    }
    return api;
}

template <class Api>
Api* PurchaseAction::OpenCall(std::string_view path, Event event, Phase to) {
    auto* api = MakeCall<Api>(path);
    if (api == nullptr) return nullptr;
    if (!Enter(event, to)) {
        DestroyCall(*api);
        return nullptr;
    }
    return api;
}

template <class Api, class OnResult, class Request>
void PurchaseAction::SendCall(Api& api, OnResult onResult, Request request) {
    engine::Handle<PurchaseAction> self(this);
    engine::Handle<Api> call(&api);
    api.Subscribe([self, call, onResult](const std::string&) {
        PurchaseAction* p = self.get();
        Api* c = call.get();
        if (p != nullptr && c != nullptr) onResult(*p, *c);
    });
    request(api);
    if (api.Refused()) OnRefused(api);
}

void PurchaseAction::OnRefused(ShopApiBase& api) {
    DestroyCall(api);
    registering_.reset();
    // The refused call goes; the flow goes only when the store owes it
    // nothing more (an answer it would otherwise lose).
    PrimeManager* prime = Prime();
    if (prime != nullptr && prime->Owes(this)) {
        Enter(Event::CallRefused, Phase::AskingStore);
        return;
    }
    NoticeNoConnection();
    EndQuietly(Event::CallRefused, Phase::Dropped);
}

// ---- purchase ----

void PurchaseAction::OnClickWebViewProduct() {
    if (!Fits("a purchase start", Event::Start)) return;
    player_ = true;
    if (!ShopGate::MayStartPurchase()) {
        EndQuietly(Event::Start, Phase::Dropped);
        return;
    }
    // A payment of this product still pending: refused before the shop is
    // asked (the store allows one owned purchase per product).
    if (PendingPayments* pending = PendingPayments::Current();
        pending != nullptr && pending->RefuseWhileWaiting(product_id)) {
        EndQuietly(Event::Start, Phase::Declined);
        return;
    }
    RequestCheckBuyApi(product_id);
}

void PurchaseAction::RequestCheckBuyApi(const std::string& productId) {
    product_id = productId;
    auto* api = OpenCall<ShopCheckBuyApi>(shop::kShopCheckBuyApiTemplate, Event::Start, Phase::CheckingBuy);
    if (api == nullptr) return;
    SendCall(
        *api, [](PurchaseAction& p, ShopCheckBuyApi& c) { p.OnCheckBuyResult(c); },
        [this](ShopCheckBuyApi& c) { c.Request(product_id); });
}

void PurchaseAction::OnCheckBuyResult(ShopCheckBuyApi& api) {
    if (!Fits("a check_buy answer", Event::CheckBuyAnswer)) return;
    PrimeManager* prime = Prime();
    const bool accepted = api.Status() == ShopStatus::Ok && api.dto && api.dto->errorCode == 0;
    // Nothing is charged that could not be registered: an acceptance without
    // the product or the payload to buy it with counts as a refusal.
    const auto& rd = accepted ? api.dto->receipt_data : std::nullopt;
    const bool complete = rd && rd->product_id && !rd->product_id->empty() && rd->payload && !rd->payload->empty();
    if (accepted && complete && prime != nullptr) {
        product_id = *rd->product_id;
        Enter(Event::CheckBuyAnswer, Phase::InStore);
        prime->SetCallBack(this);
        prime->PaymentRequest(product_id, *rd->payload);
        DestroyCall(api);
        return;
    }
    if (accepted && !complete) engine::logError("PurchaseAction: check_buy accepted without a product or a payload");
    // The shop said no (or did not answer): the purchase ends quietly; the
    // player hears of a call that did not get through, or that the server
    // answered with nothing to buy.
    if (accepted && !complete) {
        if (player_ && !OtherRunning(true)) PurchaseNotices::Unavailable();
    } else if (api.Status() != ShopStatus::Ok) {
        NoticeNoConnection();
    }
    DestroyCall(api);
    EndQuietly(Event::CheckBuyAnswer, Phase::Declined);
}

void PurchaseAction::PurchaseSuccess() {
    if (!Fits("PurchaseSuccess", Event::PurchaseSuccess)) return;
    PrimeManager* prime = Prime();
    if (prime == nullptr) {
        EndQuietly(Event::PurchaseSuccess, Phase::Dropped);
        return;
    }
    Enter(Event::PurchaseSuccess, Phase::Consuming);
    prime->SetCallBack(this);
    prime->ConsumeRequest(ReceiptStore::Load().product_id);
}

int PurchaseAction::SubscribeEnd(EndPurchaseListener l) {
    return SubscribeEnd(
        EndStatusListener([l = std::move(l)](ShopStatus status) { l(std::string(StatusWord(status))); }));
}

void PurchaseAction::ConsumeSuccess() {
    DataManager* data = DataManager::Instance();
    const bool recovery = phase_ == Phase::AskingStore || phase_ == Phase::RegisteringFound;
    ConsumeSuccess(recovery && data != nullptr && data->receiptData ? std::optional<ReceiptData>(*data->receiptData)
                                                                    : std::nullopt);
}

void PurchaseAction::ConsumeSuccess(const std::optional<ReceiptData>& found) {
    if (!Fits("ConsumeSuccess", Event::ConsumeSuccess)) return;
    PrimeManager* prime = Prime();
    if (prime == nullptr) {
        EndQuietly(Event::ConsumeSuccess, Phase::Dropped);
        return;
    }
    prime->OutcomeHandled();
    if (phase_ == Phase::Consuming) {
        RequestCheckBuyApi(ReceiptStore::Load(), Event::ConsumeSuccess);
        return;
    }
    // Each consumed purchase's own record, registered in turn.
    if (found) found_.push_back(*found);
    if (phase_ == Phase::AskingStore) {
        RegisterNextFound(Event::ConsumeSuccess);
    } else {
        Enter(Event::ConsumeSuccess, Phase::RegisteringFound);  // it waits its turn
    }
}

void PurchaseAction::PurchaseFailed(int error_code) {
    if (!Fits("PurchaseFailed", Event::PurchaseFailed)) return;
    PrimeManager* prime = Prime();
    const bool recovery = phase_ == Phase::AskingStore || phase_ == Phase::RegisteringFound;
    if (prime != nullptr) {
        prime->OutcomeHandled();
        if (recovery) prime->EndRecoveryMode();
    }
    if (!recovery && error_code == PrimeManager::RECEIPT_NOT_STORED) {
        // Charged and still owned in the store: not a failed purchase, an
        // interrupted one that a later recovery registers.
        Popup(kBroken);
        Note(std::string(kPaymentKept), kBroken);
        if (PurchaseFeedback* f = Feedback()) f->chargedUnstored = true;
        EndQuietly(Event::PurchaseFailed, Phase::Dropped);
        return;
    }
    if (!recovery) {
        const std::string_view message = StoreFailureMessage(error_code);
        if (!message.empty()) Popup(message);
        EndQuietly(Event::PurchaseFailed, Phase::Dropped);
        return;
    }
    // A recovery's store failures are not the user's business. A pass whose
    // other purchases are still being consumed or registered goes on with
    // them (the failed one stays in the store).
    if (phase_ == Phase::RegisteringFound) {
        Enter(Event::PurchaseFailed, Phase::RegisteringFound);
        return;
    }
    if (!found_.empty()) {
        RegisterNextFound(Event::PurchaseFailed);
        return;
    }
    if (prime != nullptr && prime->Owes(this)) {
        Enter(Event::PurchaseFailed, Phase::AskingStore);
        return;
    }
    EndQuietly(Event::PurchaseFailed, Phase::Dropped);
}

// ---- registration ----

void PurchaseAction::RequestCheckBuyApi(const ReceiptData& receiptData, Event event) {
    const bool found = phase_ == Phase::AskingStore || phase_ == Phase::RegisteringFound;
    auto* api =
        OpenCall<ShopBuyApi>(shop::kShopBuyApiTemplate, event, found ? Phase::RegisteringFound : Phase::Registering);
    if (api == nullptr) return;
    registering_ = receiptData;
    // Refused while another shop call runs: the record stays where it is
    // stored (slot or backlog) for the next recovery pass.
    SendCall(
        *api, [receiptData](PurchaseAction& p, ShopBuyApi& c) { p.OnBuyResult(c, receiptData); },
        [&receiptData](ShopBuyApi& c) { c.Request(receiptData); });
}

void PurchaseAction::OnBuyResult(ShopBuyApi& api, const ReceiptData& record) {
    if (!Fits("a buy answer", Event::BuyAnswer)) return;
    PrimeManager* prime = Prime();
    DataManager* data = DataManager::Instance();
    // A purchase found by a recovery inventory is registered quietly.
    const bool found = phase_ == Phase::RegisteringFound;
    registering_.reset();
    const ShopStatus status = api.Status();
    // Whether a failure alert for this receipt was shown already and the
    // receipt has not been answered since.
    const bool shownBefore = prime != nullptr && !prime->failures.AlertDue(record);
    if (status == ShopStatus::Ok) {
        if (api.dto && api.dto->errorCode == 0) {
            if (data != nullptr && api.dto->service_point) data->service_point = api.dto->service_point;
            // A purchase whose registration was accepted before (found again
            // in the store, say) is not announced a second time.
            const bool repeat = ReceiptStore::TokenAnswered(record);
            // The registered purchase is done with, wherever it was stored.
            if (!ReceiptStore::Answered(record, true) && prime != nullptr) prime->failures.AnsweredUnstored(record);
            PurchasePage* page = PurchasePage::Current();
            // The header shows the new balance before the alert covers it.
            if (page != nullptr && data != nullptr && data->service_point) {
                page->ShowServicePoints(FormatPoint(data->service_point->point));
            }
            // A purchase storage had refused can only come back through a
            // recovery's inventory: registered now, it is pending no more.
            if (found) {
                if (PurchaseFeedback* f = Feedback()) f->chargedUnstored = false;
            }
            if (repeat) {
                engine::trace("purchase_repeat_answer", {{"product_id", record.product_id}});
            } else {
                Popup(kDone);
                PurchaseNotices::Credited(record, player_);
            }
            if (page != nullptr && data != nullptr && data->service_point) {
                page->WebViewCallback("service_p:" + FormatPoint(data->service_point->point));
            }
        } else if (api.refusalUnstored && prime != nullptr) {
            // Still stored as it was: this run does not send it again (the
            // next start does), or every round trip would be refused anew.
            prime->failures.AnsweredUnstored(record);
        }
        if (api.dto && api.dto->errorCode != 0 && PurchaseNotices::Refused(record, api.dto->errorCode, found)) {
            Popup(kRefused);
        }
        if (prime != nullptr && shownBefore) prime->failures.Answered(record);
    } else if (!found && !shownBefore && !PurchaseNotices::Quiet(record)) {
        const std::string_view alert = status == ShopStatus::TimedOut ? kTimedOut : kBroken;
        Popup(alert);
        Note(std::string(kPaymentKept), alert);
        if (prime != nullptr) prime->failures.AlertShown(record);
    }
    // Any answer to the registration of a purchase found by a recovery
    // inventory ends the recovery mode; left set, a later purchase would
    // be read as a recovery.
    if (found && prime != nullptr) prime->EndRecoveryMode();
    DestroyCall(api);
    if (found && status == ShopStatus::Ok) {
        // The recovery goes on with its next found purchase; a failure
        // ends it, and the rest wait in the backlog for the retry.
        RegisterNextFound(Event::BuyAnswer);
        return;
    }
    EndWith(Event::BuyAnswer, status);
}

// ---- recovery ----

void PurchaseAction::Restore() {
    if (!Fits("a recovery", Event::Restore)) return;
    RequestDataApi();
}

void PurchaseAction::Restore(const ReceiptData& receiptData) {
    if (!Fits("a recovery of a record", Event::RestoreRecord)) return;
    RequestCheckBuyApi(receiptData, Event::RestoreRecord);
}

void PurchaseAction::RequestDataApi() {
    DataManager* data = DataManager::Instance();
    if (data != nullptr && data->shop_data) {
        RestoreByShopData(*data->shop_data, Event::Restore);
        return;
    }
    auto* api = OpenCall<ShopDataApi>(shop::kShopDataApiTemplate, Event::Restore, Phase::ReadingShopData);
    if (api == nullptr) return;
    SendCall(
        *api, [](PurchaseAction& p, ShopDataApi& c) { p.OnDataResult(c); }, [](ShopDataApi& c) { c.Request(); });
}

void PurchaseAction::OnDataResult(ShopDataApi& api) {
    if (!Fits("a data answer", Event::DataAnswer)) return;
    DataManager* data = DataManager::Instance();
    if (api.Status() == ShopStatus::Ok && api.dto && api.dto->errorCode == 0 && data != nullptr) {
        data->shop_data = api.dto->shop_data;
        RestoreByShopData(*data->shop_data, Event::DataAnswer);
        DestroyCall(api);
        return;
    }
    DestroyCall(api);
    EndQuietly(Event::DataAnswer, Phase::Declined);
}

void PurchaseAction::RestoreByShopData(const std::vector<ShopData>& shop_data, Event event) {
    std::vector<std::string> ids;
    ids.reserve(shop_data.size());
    for (const auto& row : shop_data) ids.push_back(row.product_id.value_or(std::string()));
    PrimeManager* prime = Prime();
    if (prime == nullptr) {
        EndQuietly(event, Phase::Dropped);
        return;
    }
    prime->SetProductIdentifiers(std::move(ids));
    prime->SetCallBack(this);
    if (!Enter(event, Phase::AskingStore)) return;
    prime->ReceiptRequest();
    // An adapter without a store asks nothing and no report will follow.
    if (!prime->isPrime) EndQuietly(Event::NoStore, Phase::Dropped);
}

void PurchaseAction::RegisterNextFound(Event event) {
    if (Ended()) return;
    if (found_.empty()) {
        PrimeManager* prime = Prime();
        // The store still owes a consume: its answer registers it.
        if (prime != nullptr && prime->Owes(this)) {
            Enter(event, Phase::AskingStore);
            return;
        }
        EndWith(event, ShopStatus::Ok);
        return;
    }
    const ReceiptData record = std::move(found_.front());
    found_.pop_front();
    RequestCheckBuyApi(record, event);
}
