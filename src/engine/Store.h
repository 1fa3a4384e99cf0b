// The store's in-app billing, as the client's billing adapter drives it.
//
// Two backends implement it: the sandbox store (a store with its own durable
// state, purchase screen and signing key, standing in for a phone's store
// app) and the unsupported store (a platform without in-app billing, whose
// operations answer with their failure events).
//
// Every operation leads to exactly one event later. A backend never calls the
// listener from inside an operation: it delivers each event through the
// engine's event queue (Engine::post), so events reach the listener one at a
// time, between frames, on the main thread, like page messages. An event
// that is delivered while no listener is subscribed goes nowhere.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace engine {

// One purchase as the store reports it.
//
// Its state: purchased (charged: consume it and register it), pending (the
// player chose to pay later; nothing is charged yet, it is owned but cannot
// be consumed, and becomes purchased or cancelled later, by the store alone)
// or cancelled (never paid; no longer owned).
struct StorePurchase {
    static constexpr int kPurchased = 0;
    static constexpr int kCancelled = 1;
    static constexpr int kPending = 2;

    std::string orderId;
    std::string packageName;
    std::string productId;
    std::int64_t purchaseTime = 0;  // milliseconds since the epoch
    int purchaseState = 0;          // kPurchased, kCancelled or kPending
    std::string developerPayload;
    std::string purchaseToken;
    // The purchase data exactly as the store signed it (one JSON object) and
    // the store's signature over those bytes (Base64).
    std::string originalJson;
    std::string signature;

    bool pending() const { return purchaseState == kPending; }
};

// What the store knows of a product (its details in an inventory answer).
struct StoreProduct {
    std::string productId;
    std::string title;
    std::string price;  // as the store shows it, e.g. "¥120"
};

// The nine store events. The billing adapter implements this and subscribes
// itself; the order of the members is the order of subscription.
class StoreListener {
public:
    virtual ~StoreListener() = default;
    virtual void billingSupported() = 0;
    virtual void billingNotSupported(const std::string& error) = 0;
    virtual void queryInventorySucceeded(const std::vector<StorePurchase>& owned,
                                         const std::vector<StoreProduct>& products) = 0;
    virtual void queryInventoryFailed(const std::string& error) = 0;
    virtual void purchaseCompleteAwaitingVerification(const std::string& purchaseData,
                                                      const std::string& signature) = 0;
    virtual void purchaseSucceeded(const StorePurchase& purchase) = 0;
    virtual void purchaseFailed(const std::string& error, int responseCode) = 0;
    virtual void consumePurchaseSucceeded(const StorePurchase& purchase) = 0;
    virtual void consumePurchaseFailed(const std::string& error) = 0;
};

// The store billing operations.
class StoreBilling {
public:
    virtual ~StoreBilling() = default;

    // Subscribes or unsubscribes the one listener (null: none). Not owned;
    // the listener unsubscribes before it goes.
    virtual void setListener(StoreListener* listener) = 0;

    // Binds to the store's billing service; `publicKey` is the Base64 text of
    // the app's RSA public key, with which purchase signatures are verified.
    // Event: billing supported or billing not supported.
    virtual void init(const std::string& publicKey) = 0;
    // Switches the store's own verification of purchase signatures on or off.
    // With it on, a purchase whose signature does not verify with the key of
    // init() ends in "purchase failed". No event of its own.
    virtual void setAutoVerifySignatures(bool on) = 0;
    // Event: inventory succeeded (owned, unconsumed purchases among these
    // products, each with its state: purchased or pending, and the
    // products' details) or inventory failed.
    virtual void queryInventory(const std::vector<std::string>& productIds) = 0;
    // Shows the purchase screen. Event: purchase succeeded (the record
    // carries `developerPayload`; its state is pending when the player
    // chose to pay later) or purchase failed; a successful purchase is
    // preceded by "purchase complete, awaiting verification".
    virtual void purchaseProduct(const std::string& productId, const std::string& developerPayload) = 0;
    // Event: consume succeeded or consume failed (also for a pending
    // purchase, which stays owned).
    virtual void consumeProduct(const std::string& productId) = 0;
    // Releases the billing service. No event.
    virtual void unbind() = 0;
};

}  // namespace engine
