// How the sandbox store settles a pending purchase (one the player chose to
// pay later): its purchase data is signed anew in the new state (purchased
// or cancelled; order id, token, time and payload as they were) and written
// in one transaction. Used by the store as it works and by the store's
// control from outside the app (quorvel-store), on the same file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/Store.h"
#include "platform/sandbox_store/PurchaseSigning.h"
#include "platform/sandbox_store/StoreDatabase.h"

namespace platform::sandbox_store {

// Settles `pending` into `state` (StorePurchase::kPurchased or kCancelled);
// `settled` is the purchase as it now is. False, with the reason, when it
// cannot be signed or written, or is no longer pending (then `error` says
// so).
bool settlePurchase(StoreDatabase& db, const PurchaseSigner& signer, const engine::StorePurchase& pending, int state,
                    std::int64_t nowMs, engine::StorePurchase& settled, std::string& error);

// Settles every pending purchase whose settle time is at or before `nowMs`,
// oldest first; `settled` gets each as it now is. False, with the reason,
// at the first that cannot be settled (those before it stay settled).
bool settleDuePurchases(StoreDatabase& db, const PurchaseSigner& signer, std::int64_t nowMs,
                        std::vector<engine::StorePurchase>& settled, std::string& error);

// "purchased", "pending", "cancelled" (or the number).
std::string purchaseStateName(int state);

}  // namespace platform::sandbox_store
