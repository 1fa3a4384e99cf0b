#include "shop/PurchaseAction.h"

#include "core/DataManager.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Trace.h"
#include "shop/PendingPayments.h"
#include "shop/PurchasePage.h"
#include "shop/ReceiptStore.h"
#include "shop/ShopApi.h"
#include "shop/ShopTemplates.h"

namespace {

constexpr std::string_view kDone = PurchaseAction::kDoneAlert;
constexpr std::string_view kRefused = "購入処理がエラーになりました。";
constexpr std::string_view kTimedOut = "購入処理がタイムアウトしました。";
constexpr std::string_view kBroken = "購入処理が中断しました。";
// Chrome texts around them (the pages never see these).
constexpr std::string_view kNoConnection = "通信に失敗しました。時間をおいてお試しください。";
constexpr std::string_view kPaymentKept = "お支払いは失われていません。通信が戻りしだい自動で反映されます。";
constexpr std::string_view kOrderId = "注文番号: ";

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

std::string PurchaseAction::FormatPoint(std::uint64_t point) {
    std::string digits = std::to_string(point);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

PrimeManager* PurchaseAction::Prime() const {
    DataManager* data = DataManager::Instance();
    return data != nullptr ? data->primeManager.get() : nullptr;
}

// ---- phases ----

bool PurchaseAction::Ended() const {
    return phase_ == Phase::Dropped || phase_ == Phase::Declined || phase_ == Phase::Ended || phase_ == Phase::Gone;
}

bool PurchaseAction::Fits(const char* event, std::initializer_list<Phase> fits) const {
    for (Phase p : fits) {
        if (p == phase_) return true;
    }
    engine::logError(std::string("PurchaseAction: ") + event + " while " + PhaseName(phase_) + " is ignored");
    return false;
}

void PurchaseAction::Enter(Phase to) {
    phase_ = to;
    PublishPurchase();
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

void PurchaseAction::EndQuietly(Phase to) {
    if (Ended()) return;
    Enter(to);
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

void PurchaseAction::EndWith(ShopStatus status) {
    Enter(Phase::Ended);
    const std::string word(StatusWord(status));
    engine::trace("purchase_end", {{"status", word}});
    endPurchaseListener.notifyContained("purchase end listener", word);
    // A recovery pass the listeners started (a page reload) does not hold
    // the per-frame recovery back: the end's value stands.
    PublishPurchase();
}

// ---- lifetime ----

void PurchaseAction::Awake() { Enter(Phase::Created); }

void PurchaseAction::Start() {
    // A component whose flow already ended never takes the adapter's reports
    // from one that is still running.
    if (Ended()) return;
    if (PrimeManager* prime = Prime()) prime->SetCallBack(this);
}

void PurchaseAction::OnDestroy() { Enter(Phase::Gone); }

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
        EndQuietly(Phase::Dropped);
    }
    return api;
}

void PurchaseAction::OnRefused(ShopApiBase& api) {
    DestroyCall(api);
    registering_.reset();
    // The refused call goes; the flow goes only when the store owes it
    // nothing more (an answer it would otherwise lose).
    PrimeManager* prime = Prime();
    if (prime != nullptr && prime->Owes(this)) {
        Enter(Phase::AskingStore);
        return;
    }
    NoticeNoConnection();
    EndQuietly(Phase::Dropped);
}

// ---- purchase ----

void PurchaseAction::OnClickWebViewProduct() {
    if (!Fits("a purchase start", {Phase::Created})) return;
    player_ = true;
    PrimeManager* prime = Prime();
    if (prime != nullptr && prime->isPrime) {
        EndQuietly(Phase::Dropped);
        return;
    }
    // A payment of this product still pending: refused before the shop is
    // asked (the store allows one owned purchase per product).
    if (PendingPayments* pending = PendingPayments::Current();
        pending != nullptr && pending->RefuseWhileWaiting(product_id)) {
        EndQuietly(Phase::Declined);
        return;
    }
    RequestCheckBuyApi(product_id);
}

void PurchaseAction::RequestCheckBuyApi(const std::string& productId) {
    product_id = productId;
    auto* api = MakeCall<ShopCheckBuyApi>(shop::kShopCheckBuyApiTemplate);
    if (api == nullptr) return;
    Enter(Phase::CheckingBuy);
    engine::Handle<PurchaseAction> self(this);
    engine::Handle<ShopCheckBuyApi> call(api);
    api->Subscribe([self, call](const std::string&) {
        PurchaseAction* p = self.get();
        ShopCheckBuyApi* c = call.get();
        if (p != nullptr && c != nullptr) p->OnCheckBuyResult(*c);
    });
    api->Request(product_id);
    if (api->Refused()) OnRefused(*api);
}

void PurchaseAction::OnCheckBuyResult(ShopCheckBuyApi& api) {
    if (!Fits("a check_buy answer", {Phase::CheckingBuy})) return;
    PrimeManager* prime = Prime();
    const bool accepted = api.Status() == ShopStatus::Ok && api.dto && api.dto->errorCode == 0;
    // Nothing is charged that could not be registered: an acceptance without
    // the product or the payload to buy it with counts as a refusal.
    const auto& rd = accepted ? api.dto->receipt_data : std::nullopt;
    const bool complete = rd && rd->product_id && !rd->product_id->empty() && rd->payload && !rd->payload->empty();
    if (accepted && complete && prime != nullptr) {
        product_id = *rd->product_id;
        Enter(Phase::InStore);
        prime->SetCallBack(this);
        prime->PaymentRequest(product_id, *rd->payload);
        DestroyCall(api);
        return;
    }
    if (accepted && !complete) engine::logError("PurchaseAction: check_buy accepted without a product or a payload");
    // The shop said no (or did not answer): the purchase ends quietly; the
    // player hears of a call that did not get through.
    if (api.Status() != ShopStatus::Ok || (accepted && !complete)) NoticeNoConnection();
    DestroyCall(api);
    EndQuietly(Phase::Declined);
}

void PurchaseAction::PurchaseSuccess() {
    if (!Fits("PurchaseSuccess", {Phase::InStore})) return;
    PrimeManager* prime = Prime();
    if (prime == nullptr) return;
    Enter(Phase::Consuming);
    prime->SetCallBack(this);
    prime->ConsumeRequest(ReceiptStore::Load().product_id);
}

void PurchaseAction::ConsumeSuccess() {
    if (!Fits("ConsumeSuccess", {Phase::Consuming, Phase::AskingStore, Phase::RegisteringFound})) return;
    PrimeManager* prime = Prime();
    if (prime == nullptr) return;
    prime->OutcomeHandled();
    if (phase_ == Phase::Consuming) {
        RequestCheckBuyApi(ReceiptStore::Load());
        return;
    }
    // Each consumed purchase's own record, registered in turn.
    DataManager* data = DataManager::Instance();
    if (data != nullptr && data->receiptData) found_.push_back(*data->receiptData);
    if (phase_ == Phase::AskingStore) RegisterNextFound();
}

void PurchaseAction::PurchaseFailed(int error_code) {
    if (!Fits("PurchaseFailed", {Phase::InStore, Phase::Consuming, Phase::AskingStore, Phase::RegisteringFound}))
        return;
    PrimeManager* prime = Prime();
    const bool recovery = phase_ == Phase::AskingStore || phase_ == Phase::RegisteringFound;
    if (prime != nullptr) {
        prime->OutcomeHandled();
        if (recovery) prime->EndRecoveryMode();
    }
    if (!recovery) {
        const std::string_view message = StoreFailureMessage(error_code);
        if (!message.empty()) Popup(message);
        EndQuietly(Phase::Dropped);
        return;
    }
    // A recovery's store failures are not the user's business. A pass whose
    // other purchases are still being consumed or registered goes on with
    // them (the failed one stays in the store).
    if (phase_ == Phase::RegisteringFound) return;
    if (!found_.empty()) {
        RegisterNextFound();
        return;
    }
    if (prime != nullptr && prime->Owes(this)) return;
    EndQuietly(Phase::Dropped);
}

// ---- registration ----

void PurchaseAction::RequestCheckBuyApi(const ReceiptData& receiptData) {
    const bool found = phase_ == Phase::AskingStore || phase_ == Phase::RegisteringFound;
    auto* api = MakeCall<ShopBuyApi>(shop::kShopBuyApiTemplate);
    if (api == nullptr) return;
    Enter(found ? Phase::RegisteringFound : Phase::Registering);
    registering_ = receiptData;
    engine::Handle<PurchaseAction> self(this);
    engine::Handle<ShopBuyApi> call(api);
    api->Subscribe([self, call, receiptData](const std::string&) {
        PurchaseAction* p = self.get();
        ShopBuyApi* c = call.get();
        if (p != nullptr && c != nullptr) p->OnBuyResult(*c, receiptData);
    });
    api->Request(receiptData);
    // Refused while another shop call runs: the record stays where it is
    // stored (slot or backlog) for the next recovery pass.
    if (api->Refused()) OnRefused(*api);
}

void PurchaseAction::OnBuyResult(ShopBuyApi& api, const ReceiptData& record) {
    if (!Fits("a buy answer", {Phase::Registering, Phase::RegisteringFound})) return;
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
            if (repeat) {
                engine::trace("purchase_repeat_answer", {{"product_id", record.product_id}});
            } else {
                Popup(kDone);
            }
            if (page != nullptr && data != nullptr && data->service_point) {
                page->WebViewCallback("service_p:" + FormatPoint(data->service_point->point));
            }
        } else if (api.refusalUnstored && prime != nullptr) {
            // Still stored as it was: this run does not send it again (the
            // next start does), or every round trip would be refused anew.
            prime->failures.AnsweredUnstored(record);
        }
        if (api.dto && api.dto->errorCode != 0 && !found) {
            Popup(kRefused);
            const std::string order = ReceiptStore::OrderId(record);
            if (!order.empty()) Note(std::string(kOrderId) + order, kRefused);
        }
        if (prime != nullptr && shownBefore) prime->failures.Answered(record);
    } else if (!found && !shownBefore) {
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
        RegisterNextFound();
        return;
    }
    EndWith(status);
}

// ---- recovery ----

void PurchaseAction::Restore() {
    if (!Fits("a recovery", {Phase::Created})) return;
    RequestDataApi();
}

void PurchaseAction::Restore(const ReceiptData& receiptData) {
    if (!Fits("a recovery of a record", {Phase::Created})) return;
    RequestCheckBuyApi(receiptData);
}

void PurchaseAction::RequestDataApi() {
    DataManager* data = DataManager::Instance();
    if (data != nullptr && data->shop_data) {
        RestoreByShopData(*data->shop_data);
        return;
    }
    auto* api = MakeCall<ShopDataApi>(shop::kShopDataApiTemplate);
    if (api == nullptr) return;
    Enter(Phase::ReadingShopData);
    engine::Handle<PurchaseAction> self(this);
    engine::Handle<ShopDataApi> call(api);
    api->Subscribe([self, call](const std::string&) {
        PurchaseAction* p = self.get();
        ShopDataApi* c = call.get();
        if (p != nullptr && c != nullptr) p->OnDataResult(*c);
    });
    api->Request();
    if (api->Refused()) OnRefused(*api);
}

void PurchaseAction::OnDataResult(ShopDataApi& api) {
    if (!Fits("a data answer", {Phase::ReadingShopData})) return;
    DataManager* data = DataManager::Instance();
    if (api.Status() == ShopStatus::Ok && api.dto && api.dto->errorCode == 0 && data != nullptr) {
        data->shop_data = api.dto->shop_data;
        RestoreByShopData(*data->shop_data);
        DestroyCall(api);
        return;
    }
    DestroyCall(api);
    EndQuietly(Phase::Declined);
}

void PurchaseAction::RestoreByShopData(const std::vector<ShopData>& shop_data) {
    std::vector<std::string> ids;
    ids.reserve(shop_data.size());
    for (const auto& row : shop_data) ids.push_back(row.product_id.value_or(std::string()));
    PrimeManager* prime = Prime();
    if (prime == nullptr) {
        EndQuietly(Phase::Dropped);
        return;
    }
    prime->SetProductIdentifiers(std::move(ids));
    prime->SetCallBack(this);
    Enter(Phase::AskingStore);
    prime->ReceiptRequest();
    // An adapter without a store asks nothing and no report will follow.
    if (!prime->isPrime) EndQuietly(Phase::Dropped);
}

void PurchaseAction::RegisterNextFound() {
    if (Ended()) return;
    if (found_.empty()) {
        PrimeManager* prime = Prime();
        // The store still owes a consume: its answer registers it.
        if (prime != nullptr && prime->Owes(this)) {
            Enter(Phase::AskingStore);
            return;
        }
        EndWith(ShopStatus::Ok);
        return;
    }
    const ReceiptData record = std::move(found_.front());
    found_.pop_front();
    RequestCheckBuyApi(record);
}
