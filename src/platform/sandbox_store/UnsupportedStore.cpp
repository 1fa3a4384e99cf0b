/*
 * Traces each store call with its arguments and then, for the calls that have an answer, sends the
 * matching failure event before returning. The events share one reason text, built by why(), and
 * go out through events_, which also holds the listener. No state changes between calls, so they
 * may come in any order.
 */
#include "platform/sandbox_store/UnsupportedStore.h"

#include "engine/Secrets.h"

namespace platform::sandbox_store {

namespace {
// What "purchase failed" carries here: billing unavailable.
constexpr int kBillingUnavailable = 3;
}  // namespace

UnsupportedStore::UnsupportedStore(engine::Engine& e, std::string platformName)
    : events_(e), platform_(std::move(platformName)) {}

// For the platform name "iphone" this gives "in-app billing is not supported on iphone".
std::string UnsupportedStore::why() const { return "in-app billing is not supported on " + platform_; }

void UnsupportedStore::init(const std::string& publicKey) {
    // The key goes into the trace in masked form only, as the developer payload does in
    // purchaseProduct.
    traceStoreCall("init", {{"public_key", engine::maskedSecret(publicKey)}});
    events_.send({StoreEvents::billingNotSupported(why())});
}

void UnsupportedStore::setAutoVerifySignatures(bool on) { traceStoreCall("set_auto_verify", {{"on", on}}); }

void UnsupportedStore::queryInventory(const std::vector<std::string>& productIds) {
    engine::TraceFields ids = engine::TraceFields::array();
    for (const auto& id : productIds) ids.push_back(id);
    traceStoreCall("query_inventory", {{"product_ids", ids}});
    events_.send({StoreEvents::inventoryFailed(why())});
}

void UnsupportedStore::purchaseProduct(const std::string& productId, const std::string& developerPayload) {
    traceStoreCall("purchase",
                   {{"product_id", productId}, {"developer_payload", engine::maskedSecret(developerPayload)}});
    events_.send({StoreEvents::purchaseFailed(why(), kBillingUnavailable)});
}

void UnsupportedStore::consumeProduct(const std::string& productId) {
    traceStoreCall("consume", {{"product_id", productId}});
    events_.send({StoreEvents::consumeFailed(why())});
}

// Like setAutoVerifySignatures, this is traced but sends no event.
void UnsupportedStore::unbind() { traceStoreCall("unbind"); }

}  // namespace platform::sandbox_store
