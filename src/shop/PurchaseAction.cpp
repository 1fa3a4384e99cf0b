#include "shop/PurchaseAction.h"

#include "core/DataManager.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Trace.h"
#include "pagehost/WebViewManager.h"
#include "shop/ShopApi.h"
#include "shop/ShopTemplates.h"

namespace {

constexpr std::string_view kDone = "購入処理が完了しました。";
constexpr std::string_view kRefused = "購入処理がエラーになりました。";
constexpr std::string_view kTimedOut = "購入処理がタイムアウトしました。";
constexpr std::string_view kBroken = "購入処理が中断しました。";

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
    if (auto* host = WebViewManager::Instance()) host->WebViewPopup(text);
}

void SetPurchase(bool on) {
    if (DataManager* data = DataManager::Instance()) data->isPurchase = on;
}

}  // namespace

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

// ---- lifetime ----

void PurchaseAction::Awake() { SetPurchase(true); }

void PurchaseAction::Start() {
    // A component whose flow already ended never takes the adapter's reports
    // from one that is still running.
    if (ended_) return;
    if (PrimeManager* prime = Prime()) prime->SetCallBack(this);
}

void PurchaseAction::OnDestroy() {
    ended_ = true;
    SetPurchase(OtherRunning());
}

bool PurchaseAction::OtherRunning() const {
    engine::Engine* e = engine::Engine::currentOrNull();
    if (e == nullptr) return false;
    std::vector<PurchaseAction*> all;
    for (const auto& root : e->scene().roots()) root->getComponentsInChildren(all, true);
    for (PurchaseAction* p : all) {
        if (p != this && !p->ended_ && !p->destroyPending() && !p->sceneObject().destroyPending()) return true;
    }
    return false;
}

void PurchaseAction::MarkEnded() { ended_ = true; }

void PurchaseAction::EndQuietly() {
    if (ended_) return;
    MarkEnded();
    engine::trace("purchase_idle", {{"product_id", product_id}});
    const auto listeners = idleListener;
    for (const auto& l : listeners) {
        if (l) l();
    }
}

void PurchaseAction::SendListener(const std::string& status) {
    MarkEnded();
    engine::trace("purchase_end", {{"status", status}});
    const auto listeners = endPurchaseListener;
    for (const auto& l : listeners) {
        if (l) l(status);
    }
}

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
        EndQuietly();
    }
    return api;
}

void PurchaseAction::EndIfRefused(ShopApiBase& api) {
    if (api.Loading()) return;
    engine::Engine::current().scene().destroy(api.sceneObject());
    EndQuietly();
}

// ---- purchase ----

void PurchaseAction::OnClickWebViewProduct() {
    PrimeManager* prime = Prime();
    if (prime != nullptr && prime->isPrime) {
        EndQuietly();
        return;
    }
    RequestCheckBuyApi(product_id);
}

void PurchaseAction::RequestCheckBuyApi(const std::string& productId) {
    product_id = productId;
    auto* api = MakeCall<ShopCheckBuyApi>(shop::kShopCheckBuyApiTemplate);
    if (api == nullptr) return;
    engine::Handle<PurchaseAction> self(this);
    engine::Handle<ShopCheckBuyApi> call(api);
    api->Subscribe([self, call](const std::string& status) {
        PurchaseAction* p = self.get();
        ShopCheckBuyApi* c = call.get();
        if (p == nullptr || c == nullptr) return;
        PrimeManager* prime = p->Prime();
        const bool allowed = status == "OK" && c->dto && c->dto->errorCode == 0 && c->dto->receipt_data &&
                             c->dto->receipt_data->product_id && prime != nullptr;
        if (allowed) {
            p->product_id = *c->dto->receipt_data->product_id;
            prime->SetCallBack(p);
            prime->PaymentRequest(p->product_id, c->dto->receipt_data->payload.value_or(std::string()));
        } else {
            SetPurchase(false);
        }
        engine::Engine::current().scene().destroy(c->sceneObject());
        if (!allowed) p->EndQuietly();
    });
    api->Request(product_id);
    EndIfRefused(*api);
}

void PurchaseAction::PurchaseSuccess() {
    if (PrimeManager* prime = Prime()) prime->ConsumeRequest(PrimeManager::LoadReceiptData().product_id);
}

void PurchaseAction::ConsumeSuccess() {
    PrimeManager* prime = Prime();
    if (prime == nullptr) return;
    prime->isPrime = false;
    if (prime->isRestore) {
        DataManager* data = DataManager::Instance();
        if (data == nullptr || !data->receiptData) {
            EndQuietly();
            return;
        }
        const PrimeManager::ReceiptData record = *data->receiptData;
        RequestCheckBuyApi(record);
        return;
    }
    RequestCheckBuyApi(PrimeManager::LoadReceiptData());
}

void PurchaseAction::PurchaseFailed(int error_code) {
    PrimeManager* prime = Prime();
    bool wasRestore = false;
    if (prime != nullptr) {
        prime->isPrime = false;
        wasRestore = prime->isRestore;
        prime->isRestore = false;
    }
    if (!wasRestore) {
        const std::string_view message = StoreFailureMessage(error_code);
        if (!message.empty()) Popup(message);
    }
    EndQuietly();
}

// ---- registration ----

void PurchaseAction::RequestCheckBuyApi(const PrimeManager::ReceiptData& receiptData) {
    PrimeManager* prime = Prime();
    const bool restored = prime != nullptr && prime->isRestore;
    auto* api = MakeCall<ShopBuyApi>(shop::kShopBuyApiTemplate);
    if (api == nullptr) return;
    engine::Handle<PurchaseAction> self(this);
    engine::Handle<ShopBuyApi> call(api);
    api->Subscribe([self, call, receiptData, restored](const std::string& status) {
        PurchaseAction* p = self.get();
        ShopBuyApi* c = call.get();
        if (p != nullptr && c != nullptr) p->OnBuyResult(*c, receiptData, restored, status);
    });
    api->Request(receiptData);
    // Refused while another shop call runs: the record stays where it is
    // stored (slot or backlog) for the next recovery pass.
    EndIfRefused(*api);
}

void PurchaseAction::OnBuyResult(ShopBuyApi& api, const PrimeManager::ReceiptData& record, bool restored,
                                 const std::string& status) {
    PrimeManager* prime = Prime();
    DataManager* data = DataManager::Instance();
    const bool restore = prime != nullptr && prime->isRestore;
    // Whether a failure alert for this receipt was shown already and the
    // receipt has not been answered since.
    const bool shownBefore = prime != nullptr && prime->failureShown && prime->failureShown->SameReceipt(record);
    if (status == "OK") {
        if (api.dto && api.dto->errorCode == 0) {
            if (data != nullptr && api.dto->service_point) data->service_point = api.dto->service_point;
            // The registered purchase is done with, wherever it was stored.
            PrimeManager::ReceiptAnswered(record);
            Popup(kDone);
            if (data != nullptr && data->service_point) {
                if (auto* host = WebViewManager::Instance()) {
                    host->WebViewCallback("service_p:" + FormatPoint(data->service_point->point));
                }
            }
            SetPurchase(false);
        } else if (!restore) {
            Popup(kRefused);
        }
        if (prime != nullptr) {
            if (shownBefore) prime->failureShown.reset();
            // The registration of a purchase found by a recovery inventory
            // ends the recovery mode.
            if (restored) prime->isRestore = false;
        }
    } else {
        if (!restore && !shownBefore) {
            Popup(status == "TIMEOUT" ? kTimedOut : kBroken);
            if (prime != nullptr) prime->failureShown = record;
        }
        SetPurchase(false);
    }
    const std::string word = status == "OK" || status == "TIMEOUT" ? status : std::string("FAILED");
    SendListener(word);
    engine::Engine::current().scene().destroy(api.sceneObject());
    SetPurchase(false);
}

// ---- recovery ----

void PurchaseAction::Restore() { RequestDataApi(); }

void PurchaseAction::Restore(const PrimeManager::ReceiptData& receiptData) { RequestCheckBuyApi(receiptData); }

void PurchaseAction::RequestDataApi() {
    DataManager* data = DataManager::Instance();
    if (data != nullptr && data->shop_data) {
        RestoreByShopData(*data->shop_data);
        return;
    }
    auto* api = MakeCall<ShopDataApi>(shop::kShopDataApiTemplate);
    if (api == nullptr) return;
    engine::Handle<PurchaseAction> self(this);
    engine::Handle<ShopDataApi> call(api);
    api->Subscribe([self, call](const std::string& status) {
        PurchaseAction* p = self.get();
        ShopDataApi* c = call.get();
        if (p == nullptr || c == nullptr) return;
        const bool ok = status == "OK" && c->dto && c->dto->errorCode == 0;
        DataManager* d = DataManager::Instance();
        if (ok && d != nullptr) {
            d->shop_data = c->dto->shop_data;
            p->RestoreByShopData(*d->shop_data);
        } else {
            SetPurchase(false);
        }
        engine::Engine::current().scene().destroy(c->sceneObject());
        if (!ok) p->EndQuietly();
    });
    api->Request();
    EndIfRefused(*api);
}

void PurchaseAction::RestoreByShopData(const std::vector<ShopData>& shop_data) {
    std::vector<std::string> ids;
    ids.reserve(shop_data.size());
    for (const auto& row : shop_data) ids.push_back(row.product_id.value_or(std::string()));
    PrimeManager* prime = Prime();
    if (prime == nullptr) {
        EndQuietly();
        return;
    }
    prime->SetProductIdentifiers(std::move(ids));
    prime->SetCallBack(this);
    prime->ReceiptRequest();
    // An adapter without a store asks nothing and no report will follow.
    if (!prime->isPrime) EndQuietly();
}
