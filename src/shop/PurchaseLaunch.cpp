/*
 * Ties a purchase component to its maker through two listeners: an end with a status goes to the
 * maker, an end without one destroys the object here.
 */
#include "shop/PurchaseLaunch.h"

#include <string>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "shop/PurchaseAction.h"
#include "shop/PurchaseRules.h"
#include "shop/ShopTemplates.h"

PurchaseAction* LaunchPurchase(engine::SceneObject* obj, const char* maker, PurchaseEndListener onEnd) {
    auto* purchase = obj != nullptr ? obj->getComponent<PurchaseAction>() : nullptr;
    if (purchase == nullptr) {
        engine::logError(std::string(maker) + ": no purchase template at " +
                         std::string(shop::kPurchaseActionTemplate));
        if (obj != nullptr) engine::Engine::current().scene().destroy(*obj);
        return nullptr;
    }
    // Both listeners hold a handle instead of the raw pointer, so they can tell when the object is
    // already gone.
    engine::Handle<engine::SceneObject> handle(obj);
    purchase->SubscribeEnd([handle, onEnd = std::move(onEnd)](ShopStatus status) { onEnd(handle, status); });
    purchase->SubscribeIdle([handle] {
        if (auto* o = handle.get()) engine::Engine::current().scene().destroy(*o);
    });
    return purchase;
}

void EndLaunchedPurchase(const engine::Handle<engine::SceneObject>& purchase) {
    if (engine::SceneObject* obj = purchase.get()) engine::Engine::current().scene().destroy(*obj);
    // Runs even when the handle is empty, so the gate is freed either way.
    ShopGate::PurchaseEnded();
}
