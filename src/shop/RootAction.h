// The root object's component: sets the frame rate and time scale when
// created, and runs purchase recovery passes.
#pragma once

#include <optional>

#include "kit/QuorvelSceneObject.h"
#include "shop/PrimeManager.h"

class RootAction : public QuorvelKit::QuorvelSceneObject {
public:
    // The pending receipt as read by the last per-frame look.
    std::optional<PrimeManager::ReceiptData> receiptData;

    // Whether a recovery pass is to start now.
    bool CheckReceiptNotPurchase();
    // A recovery pass. Recovery needs the purchase flow, which is not part of
    // this build yet: until it is, a pass does nothing.
    void RestorePurchase();

protected:
    void Awake() override;
    void Update() override;
};
