// Starting and ending a purchase component, for both of its makers: the page
// host (a purchase the player tapped) and the recovery (a recovery pass).
//
// A launched component ends in one of two ways. With a status, its maker's
// end listener runs; the maker first calls EndLaunchedPurchase, which
// removes the component and frees the store and the shop calls for what
// follows. Without a status (an ignored start, a refused or failed call, a
// store failure), the component is removed at once, so idle components do
// not pile up under their maker.
#pragma once

#include <functional>

#include "engine/Handle.h"
#include "engine/SceneObject.h"
#include "shop/ShopStatus.h"

class PurchaseAction;

using PurchaseEndListener = std::function<void(const engine::Handle<engine::SceneObject>& purchase, ShopStatus)>;

// Wires the component on `obj` (made by `maker` from the purchase template;
// null when the template is missing). Null, with one error line naming the
// maker, when there is no purchase component to start.
PurchaseAction* LaunchPurchase(engine::SceneObject* obj, const char* maker, PurchaseEndListener onEnd);

// The start of a maker's end listener: the component goes, the store's busy
// flag and the shop-call flag are cleared (ShopGate::PurchaseEnded).
void EndLaunchedPurchase(const engine::Handle<engine::SceneObject>& purchase);
