// The store of a platform without in-app billing: every operation answers
// with its failure event ("billing not supported" for init, "inventory
// failed", "purchase failed", "consume failed"), so a purchase flow that
// waits for the store's answer ends with its message instead of waiting for
// good.
#pragma once

#include <string>
#include <vector>

#include "engine/Store.h"
#include "platform/sandbox_store/StoreEvents.h"

namespace platform::sandbox_store {

class UnsupportedStore : public engine::StoreBilling {
public:
    // `platformName` goes into the error texts ("... on iphone").
    UnsupportedStore(engine::Engine& e, std::string platformName);

    void setListener(engine::StoreListener* listener) override { events_.setListener(listener); }
    void init(const std::string& publicKey) override;
    void setAutoVerifySignatures(bool on) override;
    void queryInventory(const std::vector<std::string>& productIds) override;
    void purchaseProduct(const std::string& productId, const std::string& developerPayload) override;
    void consumeProduct(const std::string& productId) override;
    void unbind() override;

private:
    std::string why() const;
    StoreEvents events_;
    std::string platform_;
};

}  // namespace platform::sandbox_store
