// A process that holds a sandbox store and buys and consumes one product in
// a loop until it is killed. It says what the store told it on stdout, one
// line per step, each written only after the store's event arrived:
//   owned TOKEN      the store reported the purchase as owned
//   consuming TOKEN  a consume of it was asked for
//   consumed TOKEN   the store reported it consumed
// Usage: store_holder STORE_DIR
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/Engine.h"
#include "platform/sandbox_store/SandboxFiles.h"
#include "platform/sandbox_store/SandboxStore.h"

namespace {

using platform::sandbox_store::sandboxFile;

struct Listener : engine::StoreListener {
    int events = 0;
    bool ok = false;
    engine::StorePurchase purchase;
    std::vector<engine::StorePurchase> owned;
    void billingSupported() override { done(true); }
    void billingNotSupported(const std::string&) override { done(false); }
    void queryInventorySucceeded(const std::vector<engine::StorePurchase>& o,
                                 const std::vector<engine::StoreProduct>&) override {
        owned = o;
        done(true);
    }
    void queryInventoryFailed(const std::string&) override { done(false); }
    void purchaseCompleteAwaitingVerification(const std::string&, const std::string&) override {}
    void purchaseSucceeded(const engine::StorePurchase& p) override {
        purchase = p;
        done(true);
    }
    void purchaseFailed(const std::string&, int) override { done(false); }
    void consumePurchaseSucceeded(const engine::StorePurchase& p) override {
        purchase = p;
        done(true);
    }
    void consumePurchaseFailed(const std::string&) override { done(false); }
    void done(bool success) {
        ++events;
        ok = success;
    }
};

void say(const std::string& what, const std::string& token) {
    const std::string line = what + " " + token + "\n";
    if (write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(4);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: store_holder STORE_DIR\n");
        return 2;
    }
    engine::Engine e;
    e.log().setStderr(false);
    platform::sandbox_store::SandboxStore store(e, {argv[1], sandboxFile({}, "store/store-private-key.pem"),
                                                    sandboxFile({}, "products.json"), "com.example.quorvel"});
    Listener l;
    store.setListener(&l);
    auto answered = [&] {
        const int before = l.events;
        while (l.events == before) e.dispatchEvents();
        return l.ok;
    };
    std::ifstream keyFile(sandboxFile({}, "store/store-public-key.txt"));
    std::string key;
    std::getline(keyFile, key);
    store.init(key);
    store.setAutoVerifySignatures(true);
    if (!answered()) return 3;

    const std::string product = "quorvel.sp.100";
    for (int i = 0; i < 100000; ++i) {
        // A purchase an earlier run left owned is consumed first.
        store.queryInventory({product});
        if (!answered()) return 5;
        std::string token;
        if (!l.owned.empty()) {
            token = l.owned.front().purchaseToken;
        } else {
            store.purchaseProduct(product, "holder-" + std::to_string(i));
            if (!answered()) return 6;
            token = l.purchase.purchaseToken;
        }
        say("owned", token);
        say("consuming", token);
        store.consumeProduct(product);
        if (!answered() || l.purchase.purchaseToken != token) return 7;
        say("consumed", token);
    }
    return 0;
}
