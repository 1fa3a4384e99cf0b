#include "shop/RootAction.h"

#include "core/DataManager.h"
#include "core/Define.h"
#include "engine/Engine.h"
#include "engine/Trace.h"
#include "shop/PrimeManager.h"
#include "shop/PurchaseAction.h"
#include "shop/PurchaseLaunch.h"
#include "shop/PurchaseRules.h"
#include "shop/ShopStatus.h"
#include "shop/ShopTemplates.h"

namespace {
double realNow() { return engine::Engine::current().clock().realNow(); }
}  // namespace

// Looked up again on each call, not cached. Callers go on without it when it is null: passes then
// run with no back-off.
RegistrationFailures* RootAction::Failures() {
    DataManager* data = DataManager::Instance();
    PrimeManager* prime = data != nullptr ? data->primeManager.get() : nullptr;
    return prime != nullptr ? &prime->failures : nullptr;
}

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
    if (!refusedRetried_) {
        // Once per run, under the new session: the refused receipts are
        // registered once more.
        refusedRetried_ = true;
        ReceiptStore::RetryRefused();
    }
    receiptData = ReceiptStore::Next();
    if (!receiptData->HasReceipt()) return false;
    if (!ShopGate::MayStartFramePass()) return false;
    RegistrationFailures* failures = Failures();
    if (failures != nullptr) {
        if (failures->AnsweredBefore(*receiptData)) return false;
        if (failures->Waiting(*receiptData, realNow())) {
            // The frames of the last seconds before the retry run at the full
            // rate (a host may slow down frames that find nothing to do, to
            // one a second), so the retry starts when it is due.
            if (failures->Wait(realNow()) < kRetryAhead) engine::Engine::current().wantFrames();
            return false;
        }
    }
    return true;
}

double RootAction::RetryWait() const {
    RegistrationFailures* failures = Failures();
    return failures != nullptr ? failures->Wait(realNow()) : 0.0;
}

void RootAction::RestorePurchase() {
    // A page load starts over without a wait, with the receipt as stored
    // now: one registered since the last look is not sent again.
    if (RegistrationFailures* failures = Failures()) failures->ResetBackOff();
    if (DataManager* data = DataManager::Instance(); data != nullptr && !data->session_id.empty()) {
        receiptData = ReceiptStore::Next();
    }
    StartPass();
}

void RootAction::StartPass() {
    DataManager* data = DataManager::Instance();
    if (data == nullptr || data->session_id.empty()) return;
    const bool registers = receiptData && receiptData->HasReceipt();
    const std::optional<ReceiptData> record = registers ? receiptData : std::nullopt;
    engine::Handle<RootAction> self(this);
    PurchaseAction* pass =
        LaunchPurchase(CreateSceneObject(shop::kPurchaseActionTemplate, &sceneObject()), "RootAction",
                       [self, record](const engine::Handle<engine::SceneObject>& obj, ShopStatus status) {
                           if (auto* root = self.get()) root->OnPassEnd(obj, record, status);
                       });
    if (pass == nullptr) return;
    engine::trace("recovery_pass", {{"registers", registers}});
    if (registers) {
        pass->Restore(*record);
    } else {
        pass->Restore();
    }
}

void RootAction::OnPassEnd(const engine::Handle<engine::SceneObject>& pass, const std::optional<ReceiptData>& record,
                           ShopStatus status) {
    EndLaunchedPurchase(pass);
    RegistrationFailures* failures = Failures();
    if (failures == nullptr) return;
    // A pass that found its purchase in the store registered what is stored
    // now (the backlog): that is the receipt the next look retries.
    const ReceiptData sent = record ? *record : ReceiptStore::Next();
    if (status == ShopStatus::Ok || !sent.HasReceipt()) {
        failures->ResetBackOff();
        return;
    }
    const double wait = failures->PassFailed(sent, realNow());
    engine::trace("recovery_retry", {{"after_seconds", wait}});
}
