// Test support for the store backends: an engine, a store folder of its own,
// the sandbox's key and catalogue, and a listener that records every event
// it is given.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "platform/sandbox_store/SandboxFiles.h"
#include "platform/sandbox_store/SandboxStore.h"
#include "support/TempDir.h"

namespace storetest {

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::filesystem::path sandboxFile(std::string_view name) {
    return platform::sandbox_store::sandboxFile({}, name);
}

// The sandbox's public key text (as the app's build setting holds it).
inline std::string sandboxPublicKey() {
    std::string key = readFile(sandboxFile("store/store-public-key.txt"));
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
    return key;
}

// Every event as a word ("purchase_succeeded quorvel.sp.100"), plus the
// records that came with them.
class RecordingListener : public engine::StoreListener {
public:
    std::vector<std::string> events;
    std::vector<engine::StorePurchase> owned;
    std::vector<engine::StoreProduct> products;
    engine::StorePurchase purchase;
    std::string purchaseData, signature, error;
    int responseCode = 0;

    void billingSupported() override { events.push_back("billing_supported"); }
    void billingNotSupported(const std::string& e) override {
        events.push_back("billing_not_supported");
        error = e;
    }
    void queryInventorySucceeded(const std::vector<engine::StorePurchase>& o,
                                 const std::vector<engine::StoreProduct>& p) override {
        events.push_back("inventory_succeeded");
        owned = o;
        products = p;
    }
    void queryInventoryFailed(const std::string& e) override {
        events.push_back("inventory_failed");
        error = e;
    }
    void purchaseCompleteAwaitingVerification(const std::string& d, const std::string& s) override {
        events.push_back("purchase_awaiting_verification");
        purchaseData = d;
        signature = s;
    }
    void purchaseSucceeded(const engine::StorePurchase& p) override {
        events.push_back("purchase_succeeded " + p.productId);
        purchase = p;
    }
    void purchaseFailed(const std::string& e, int code) override {
        events.push_back("purchase_failed " + std::to_string(code));
        error = e;
        responseCode = code;
    }
    void consumePurchaseSucceeded(const engine::StorePurchase& p) override {
        events.push_back("consume_succeeded " + p.productId);
        purchase = p;
    }
    void consumePurchaseFailed(const std::string& e) override {
        events.push_back("consume_failed");
        error = e;
    }
    // The events since the last call.
    std::vector<std::string> take() { return std::exchange(events, {}); }
};

inline platform::sandbox_store::SandboxStoreConfig configIn(const std::filesystem::path& dir) {
    return {dir, sandboxFile("store/store-private-key.pem"), sandboxFile("products.json"), "com.example.quorvel"};
}

class StoreTest : public ::testing::Test {
protected:
    StoreTest() {
        engine.log().setStderr(false);
        engine.trace().setSink([this](const std::string& line) { traceLines.push_back(line); });
    }

    // A store over `dir` (the test's own folder by default), subscribed and
    // initialised with the sandbox key, its first event delivered.
    std::unique_ptr<platform::sandbox_store::SandboxStore> openStore(
        std::unique_ptr<platform::sandbox_store::PurchaseScreen> screen = nullptr, std::filesystem::path dir = {}) {
        auto s = std::make_unique<platform::sandbox_store::SandboxStore>(
            engine, configIn(dir.empty() ? storeDir() : dir), std::move(screen));
        s->setListener(&listener);
        s->init(sandboxPublicKey());
        s->setAutoVerifySignatures(true);
        deliver();
        return s;
    }
    std::filesystem::path storeDir() const { return temp / "store"; }
    // Delivers the queued events, as the engine does between frames.
    void deliver() { engine.dispatchEvents(); }
    std::vector<std::string> deliverAndTake() {
        deliver();
        return listener.take();
    }

    testsupport::TempDir temp;
    engine::Engine engine;
    RecordingListener listener;
    std::vector<std::string> traceLines;
};

}  // namespace storetest
