// The root object's component: sets the frame rate and time scale when
// created, and runs purchase recovery passes: on every frame while a receipt
// waits for registration (the pending receipt first, then the backlog, one
// per pass), and for the page host before every page load.
//
// Passes for the same receipt that fail back off: the next one waits 1 s,
// then 2 s, 4 s, ... up to 5 minutes. A new receipt, a page load's pass or an
// answer from the shop server starts over without a wait. The back-off is
// part of the adapter's memory of failing registrations (RegistrationFailures).
#pragma once

#include <optional>

#include "engine/Handle.h"
#include "kit/QuorvelSceneObject.h"
#include "shop/ReceiptData.h"
#include "shop/ReceiptStore.h"
#include "shop/ShopStatus.h"

class PurchaseAction;

class RootAction : public QuorvelKit::QuorvelSceneObject {
public:
    static constexpr double kFirstRetryDelay = RegistrationFailures::kFirstRetryDelay;  // seconds
    static constexpr double kMaxRetryDelay = RegistrationFailures::kMaxRetryDelay;
    static constexpr double kRetryAhead = 2.0;  // seconds before a retry that get every frame

    // The receipt as read by the last per-frame look.
    std::optional<ReceiptData> receiptData;

    // Whether a recovery pass is to start now.
    bool CheckReceiptNotPurchase();
    // A recovery pass before a page load (also resets the retry wait).
    void RestorePurchase();

    // Seconds of real time until the next per-frame pass may start (0: none).
    double RetryWait() const;

protected:
    void Awake() override;
    void Update() override;

private:
    void StartPass();
    void OnPassEnd(const engine::Handle<engine::SceneObject>& pass, const std::optional<ReceiptData>& record,
                   ShopStatus status);
    // The adapter's memory of failing registrations; null without an adapter.
    static RegistrationFailures* Failures();
    // The refused receipts went back to the backlog for this run.
    bool refusedRetried_ = false;
};
