// The root object's component: sets the frame rate and time scale when
// created, and runs purchase recovery passes: on every frame while a receipt
// waits for registration (the pending receipt first, then the backlog, one
// per pass), and for the page host before every page load.
//
// Passes for the same receipt that fail back off: the next one waits 1 s,
// then 2 s, 4 s, ... up to 5 minutes. A new receipt, a page load's pass or an
// answer from the shop server starts over without a wait.
#pragma once

#include <optional>

#include "engine/Handle.h"
#include "kit/QuorvelSceneObject.h"
#include "shop/PrimeManager.h"

class PurchaseAction;

class RootAction : public QuorvelKit::QuorvelSceneObject {
public:
    static constexpr double kFirstRetryDelay = 1.0;  // seconds
    static constexpr double kMaxRetryDelay = 300.0;

    // The receipt as read by the last per-frame look.
    std::optional<PrimeManager::ReceiptData> receiptData;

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
    // The pending receipt, or when the slot is free the backlog's oldest.
    static PrimeManager::ReceiptData StoredReceipt();
    void StartPass();
    void OnPassEnd(const engine::Handle<PurchaseAction>& pass, const std::optional<PrimeManager::ReceiptData>& record,
                   const std::string& status);

    // The receipt whose passes failed, how often, and when the next may run.
    std::optional<PrimeManager::ReceiptData> retryOf_;
    int failures_ = 0;
    double retryAt_ = 0.0;
};
