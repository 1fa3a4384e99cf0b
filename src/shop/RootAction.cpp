#include "shop/RootAction.h"

#include <algorithm>
#include <cmath>

#include "core/DataManager.h"
#include "core/Define.h"
#include "engine/Engine.h"
#include "engine/Trace.h"
#include "shop/PurchaseAction.h"
#include "shop/ShopTemplates.h"

namespace {
double realNow() { return engine::Engine::current().clock().realNow(); }
}  // namespace

void RootAction::Awake() {
    engine::Engine::current().clock().setTargetFrameRate(Define::APP_FPS);
    engine::Engine::current().clock().setTimeScale(1.0f);
}

void RootAction::Update() {
    if (CheckReceiptNotPurchase()) StartPass();
}

bool RootAction::CheckReceiptNotPurchase() {
    DataManager* data = DataManager::Instance();
    if (data == nullptr || data->session_id.empty()) return false;
    receiptData = StoredReceipt();
    if (!receiptData->HasReceipt()) return false;
    PrimeManager* prime = data->primeManager.get();
    if (data->isPurchase || data->isLoading || (prime != nullptr && prime->isPrime)) return false;
    if (retryOf_ && retryOf_->SameReceipt(*receiptData)) {
        if (realNow() < retryAt_) return false;
    } else {
        retryOf_.reset();
        failures_ = 0;
    }
    return true;
}

double RootAction::RetryWait() const {
    if (!retryOf_) return 0.0;
    return std::max(0.0, retryAt_ - realNow());
}

PrimeManager::ReceiptData RootAction::StoredReceipt() {
    PrimeManager::ReceiptData slot = PrimeManager::LoadReceiptData();
    if (slot.HasReceipt()) return slot;
    // The slot is free: the oldest receipt of the backlog is next.
    std::vector<PrimeManager::ReceiptData> backlog = PrimeManager::LoadReceiptBacklog();
    return backlog.empty() ? slot : std::move(backlog.front());
}

void RootAction::RestorePurchase() {
    // A page load starts over without a wait, with the receipt as stored
    // now: one registered since the last look is not sent again.
    retryOf_.reset();
    failures_ = 0;
    if (DataManager* data = DataManager::Instance(); data != nullptr && !data->session_id.empty()) {
        receiptData = StoredReceipt();
    }
    StartPass();
}

void RootAction::StartPass() {
    DataManager* data = DataManager::Instance();
    if (data == nullptr || data->session_id.empty()) return;
    engine::SceneObject* obj = CreateSceneObject(shop::kPurchaseActionTemplate, &sceneObject());
    auto* pass = obj != nullptr ? obj->getComponent<PurchaseAction>() : nullptr;
    if (pass == nullptr) {
        if (obj != nullptr) engine::Engine::current().scene().destroy(*obj);
        return;
    }
    const bool registers = receiptData && receiptData->HasReceipt();
    const std::optional<PrimeManager::ReceiptData> record = registers ? receiptData : std::nullopt;
    engine::Handle<RootAction> self(this);
    engine::Handle<PurchaseAction> handle(pass);
    pass->SubscribeEnd([self, handle, record](const std::string& status) {
        if (auto* root = self.get()) root->OnPassEnd(handle, record, status);
    });
    pass->SubscribeIdle([handle] {
        if (auto* p = handle.get()) engine::Engine::current().scene().destroy(p->sceneObject());
    });
    engine::trace("recovery_pass", {{"registers", registers}});
    if (registers) {
        pass->Restore(*record);
    } else {
        pass->Restore();
    }
}

void RootAction::OnPassEnd(const engine::Handle<PurchaseAction>& pass,
                           const std::optional<PrimeManager::ReceiptData>& record, const std::string& status) {
    if (auto* p = pass.get()) engine::Engine::current().scene().destroy(p->sceneObject());
    if (DataManager* data = DataManager::Instance()) {
        if (PrimeManager* prime = data->primeManager.get()) prime->isPrime = false;
        data->isLoading = false;
    }
    // A pass that found its purchase in the store registered what is stored
    // now (the backlog): that is the receipt the next look retries.
    const std::optional<PrimeManager::ReceiptData> sent = record ? record : std::optional(StoredReceipt());
    if (status == "OK" || !sent->HasReceipt()) {
        retryOf_.reset();
        failures_ = 0;
        return;
    }
    if (!retryOf_ || !retryOf_->SameReceipt(*sent)) {
        retryOf_ = sent;
        failures_ = 0;
    }
    ++failures_;
    const double wait = std::min(kMaxRetryDelay, kFirstRetryDelay * std::pow(2.0, std::min(failures_ - 1, 20)));
    retryAt_ = realNow() + wait;
    engine::trace("recovery_retry", {{"after_seconds", wait}});
}
