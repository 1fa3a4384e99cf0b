// App-wide state: the session key, the shop's busy flags, the cached shop
// results, the billing adapter and the purchase found in recovery.
//
// The shop's types are only named here: the shop builds on this folder, not
// the other way round.
#pragma once

#include <string>
#include <vector>

#include "core/Held.h"
#include "core/OwnedFlag.h"
#include "core/PurchaseFeedback.h"
#include "core/QuorvelSingleton.h"
#include "engine/Handle.h"

class PrimeManager;
class PurchaseAction;
class ShopGate;
struct ReceiptData;
struct ServicePointDto;
struct ShopData;

// What the holder takes from its own scene object when it is created: the
// billing adapter offers itself through this.
class BillingAdapterOffer {
public:
    virtual engine::Handle<PrimeManager> OfferedAdapter() = 0;

protected:
    ~BillingAdapterOffer() = default;
};

class DataManager : public QuorvelSingleton<DataManager> {
public:
    // A shop call is in flight; written only by the shop's gate (ShopGate),
    // as the calls start and end and as a purchase's end listeners clear it.
    OwnedFlag<ShopGate> isLoading;
    // A purchase component's flow runs; written only by PurchaseAction.
    OwnedFlag<PurchaseAction> isPurchase;
    Held<std::vector<ShopData>> shop_data;  // none until a shop data call succeeded
    Held<ServicePointDto> service_point;
    std::string session_id;
    engine::Handle<PrimeManager> primeManager;
    Held<ReceiptData> receiptData;
    // What the chrome shows about purchases (not stored).
    PurchaseFeedback feedback;

protected:
    friend class ShopGate;
    // The shop call that holds isLoading (only it frees the flag as it ends).
    engine::Handle<engine::Component> shopCallHolder_;

    // A second holder removes itself; the first survives scene loads and
    // takes the billing adapter of its own scene object.
    void Awake() override;
};
