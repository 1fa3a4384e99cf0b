#include "shop/PurchaseRules.h"

#include "core/DataManager.h"
#include "shop/PrimeManager.h"
#include "shop/ShopApi.h"

namespace {
PrimeManager* Adapter(DataManager* data) { return data != nullptr ? data->primeManager.get() : nullptr; }
}  // namespace

bool ShopGate::StoreBusy() {
    PrimeManager* prime = Adapter(DataManager::Instance());
    return prime != nullptr && prime->isPrime;
}

bool ShopGate::MayStartShopCall() {
    DataManager* data = DataManager::Instance();
    return data != nullptr && !data->isLoading;
}

bool ShopGate::MayStartFramePass() {
    DataManager* data = DataManager::Instance();
    return data != nullptr && !data->isPurchase && !data->isLoading && !StoreBusy();
}

bool ShopGate::TakeShopCall(ShopApiBase& call) {
    if (!MayStartShopCall()) return false;
    DataManager* data = DataManager::Instance();
    data->isLoading = true;
    data->shopCallHolder_ = &call;
    return true;
}

bool ShopGate::HoldsShopCall(const ShopApiBase& call) {
    DataManager* data = DataManager::Instance();
    return data != nullptr && data->isLoading && data->shopCallHolder_.get() == &call;
}

void ShopGate::EndShopCall(const ShopApiBase& call) {
    if (!HoldsShopCall(call)) return;
    DataManager* data = DataManager::Instance();
    data->isLoading = false;
    data->shopCallHolder_ = nullptr;
}

void ShopGate::PurchaseEnded() {
    DataManager* data = DataManager::Instance();
    if (data == nullptr) return;
    if (PrimeManager* prime = Adapter(data)) prime->OutcomeHandled();
    data->isLoading = false;
    data->shopCallHolder_ = nullptr;
}
