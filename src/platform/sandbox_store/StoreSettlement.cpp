#include "platform/sandbox_store/StoreSettlement.h"

namespace platform::sandbox_store {

bool settlePurchase(StoreDatabase& db, const PurchaseSigner& signer, const engine::StorePurchase& pending, int state,
                    std::int64_t nowMs, engine::StorePurchase& settled, std::string& error) {
    settled = pending;
    settled.purchaseState = state;
    settled.originalJson = purchaseData(settled);
    settled.signature = signer.sign(settled.originalJson);
    if (settled.signature.empty()) {
        error = "cannot sign the purchase";
        return false;
    }
    if (db.settle(pending.purchaseToken, state, settled.originalJson, settled.signature, nowMs, error)) return true;
    if (error.empty()) error = "the purchase of " + pending.productId + " is not pending";
    return false;
}

bool settleDuePurchases(StoreDatabase& db, const PurchaseSigner& signer, std::int64_t nowMs,
                        std::vector<engine::StorePurchase>& settled, std::string& error) {
    std::vector<StoreDatabase::Due> due;
    if (!db.due(nowMs, due, error)) return false;
    for (const StoreDatabase::Due& d : due) {
        engine::StorePurchase now;
        if (!settlePurchase(db, signer, d.purchase, d.settleTo, nowMs, now, error)) return false;
        settled.push_back(std::move(now));
    }
    return true;
}

std::string purchaseStateName(int state) {
    switch (state) {
        case engine::StorePurchase::kPurchased: return "purchased";
        case engine::StorePurchase::kPending: return "pending";
        case engine::StorePurchase::kCancelled: return "cancelled";
        default: return std::to_string(state);
    }
}

}  // namespace platform::sandbox_store
