#include "shop/RootAction.h"

#include "core/Define.h"
#include "engine/Engine.h"

void RootAction::Awake() {
    engine::Engine::current().clock().setTargetFrameRate(Define::APP_FPS);
    engine::Engine::current().clock().setTimeScale(1.0f);
}

void RootAction::Update() {
    if (CheckReceiptNotPurchase()) RestorePurchase();
}

bool RootAction::CheckReceiptNotPurchase() { return false; }

void RootAction::RestorePurchase() {}
