// Test support for the shop: a scripted store (every operation recorded; in
// auto mode it answers like a store, else the test delivers the events), a
// shop server over HTTPS on loopback that credits each purchase once, and a
// whole-client fixture over both.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/BuildSettings.h"
#include "core/DataManager.h"
#include "engine/Engine.h"
#include "engine/Store.h"
#include "support/HttpTestSupport.h"
#include "shop/PurchaseAction.h"
#include "shop/RootAction.h"
#include "support/ClientFixture.h"

namespace shoptest {

// Alerts of the purchase flow.
inline constexpr const char* kDone = "購入処理が完了しました。";
inline constexpr const char* kBroken = "購入処理が中断しました。";
inline constexpr const char* kRefused = "購入処理がエラーになりました。";
inline constexpr const char* kCancel = "購入をキャンセルしました。";

// A long payload, as the shop server issues them (the trace shows no part
// of a long text beyond its first characters).
// The real pause after each virtual frame, so that a loopback transfer
// (TLS handshake included, also under the sanitizers) ends long before the
// 10 s timeout on the virtual clock (600 frames).
inline constexpr std::chrono::microseconds kFramePause{2000};

inline std::string payloadFor(int n) { return "payload-" + std::to_string(n) + "-0123456789abcdef0123456789abcdef"; }

class FakeStore : public engine::StoreBilling {
public:
    struct State {
        std::vector<std::string> calls;
        std::vector<engine::StorePurchase> owned;  // unconsumed purchases
        bool autoAnswer = true;
        bool cancelPurchases = false;
        bool failInventory = false;
        int nextOrder = 1;
        // Called with each consume asked, before it is answered.
        std::function<void(const std::string& productId)> onConsume;
    };

    explicit FakeStore(State& s) : s_(s) {}

    void setListener(engine::StoreListener* l) override {
        listener_ = l;
        s_.calls.push_back(l != nullptr ? "listen" : "unlisten");
    }
    void init(const std::string& key) override { s_.calls.push_back("init:" + key); }
    void setAutoVerifySignatures(bool on) override { s_.calls.push_back(std::string("verify:") + (on ? "1" : "0")); }
    void queryInventory(const std::vector<std::string>& ids) override {
        std::string c = "query:";
        for (const auto& id : ids) c += id + ",";
        s_.calls.push_back(c);
        if (!s_.autoAnswer) return;
        if (s_.failInventory) {
            post([](engine::StoreListener& l) { l.queryInventoryFailed("down"); });
            return;
        }
        std::vector<engine::StorePurchase> found;
        for (const auto& p : s_.owned) {
            if (std::find(ids.begin(), ids.end(), p.productId) != ids.end()) found.push_back(p);
        }
        post([found](engine::StoreListener& l) { l.queryInventorySucceeded(found, {}); });
    }
    void purchaseProduct(const std::string& id, const std::string& payload) override {
        s_.calls.push_back("purchase:" + id);
        if (!s_.autoAnswer) return;
        if (s_.cancelPurchases) {
            post([](engine::StoreListener& l) { l.purchaseFailed("cancelled", 1); });
            return;
        }
        engine::StorePurchase p = makePurchase(id, payload, s_.nextOrder++);
        s_.owned.push_back(p);
        post([p](engine::StoreListener& l) {
            l.purchaseCompleteAwaitingVerification(p.originalJson, p.signature);
            l.purchaseSucceeded(p);
        });
    }
    void consumeProduct(const std::string& id) override {
        s_.calls.push_back("consume:" + id);
        if (s_.onConsume) s_.onConsume(id);
        if (!s_.autoAnswer) return;
        auto it = std::find_if(s_.owned.begin(), s_.owned.end(),
                               [&](const engine::StorePurchase& p) { return p.productId == id; });
        if (it == s_.owned.end()) {
            post([](engine::StoreListener& l) { l.consumePurchaseFailed("not owned"); });
            return;
        }
        engine::StorePurchase p = *it;
        s_.owned.erase(it);
        post([p](engine::StoreListener& l) { l.consumePurchaseSucceeded(p); });
    }
    void unbind() override { s_.calls.push_back("unbind"); }

    // Delivers an event between frames, as a store does.
    void post(std::function<void(engine::StoreListener&)> event) {
        engine::Engine::current().post([this, event] {
            if (listener_ != nullptr) event(*listener_);
        });
    }

    static engine::StorePurchase makePurchase(const std::string& id, const std::string& payload, int order) {
        engine::StorePurchase p;
        p.orderId = "order-" + std::to_string(order);
        p.productId = id;
        p.developerPayload = payload;
        p.purchaseToken = "token-" + std::to_string(order);
        p.originalJson = nlohmann::json{{"orderId", p.orderId},
                                        {"productId", id},
                                        {"developerPayload", payload},
                                        {"purchaseToken", p.purchaseToken}}
                             .dump();
        p.signature = "signature-" + std::to_string(order) + "-ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        return p;
    }

private:
    State& s_;
    engine::StoreListener* listener_ = nullptr;
};

// The shop server: check_buy allows every product and issues a payload;
// buy credits a purchase token once (a repeat answers like the first);
// data lists the products. An answer can be replaced per action.
class FakeShop {
public:
    FakeShop() {
        server.handle([this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    }

    struct Override {
        int status = 200;
        std::string body;
    };
    void override(const std::string& action, Override o) {
        std::lock_guard lock(m_);
        overrides_[action] = std::move(o);
    }
    void clearOverride(const std::string& action) {
        std::lock_guard lock(m_);
        overrides_.erase(action);
    }
    std::uint64_t points() const {
        std::lock_guard lock(m_);
        return points_;
    }
    // How often each purchase token was credited (never more than once).
    std::map<std::string, int> credits() const {
        std::lock_guard lock(m_);
        return credits_;
    }
    int buyCalls() const {
        std::lock_guard lock(m_);
        return buyCalls_;
    }
    std::vector<std::string> actions() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) {
            auto q = r.target.find("action=");
            out.push_back(q == std::string::npos ? r.target : r.target.substr(q + 7));
        }
        return out;
    }
    void setPointsPerPurchase(std::uint64_t p) {
        std::lock_guard lock(m_);
        perPurchase_ = p;
    }
    std::vector<std::string> products{"gem_100", "gem_500"};
    // A buy is credited at once and answered this much later.
    std::atomic<int> buyAnswerDelayMs{0};

private:
    void answer(const httplib::Request& req, httplib::Response& res) {
        const std::string action = req.get_param_value("action");
        answerLocked(req, res, action);
        if (action == "buy" && buyAnswerDelayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(buyAnswerDelayMs.load()));
        }
    }
    void answerLocked(const httplib::Request& req, httplib::Response& res, const std::string& action) {
        std::lock_guard lock(m_);
        if (action == "buy") ++buyCalls_;
        if (auto it = overrides_.find(action); it != overrides_.end()) {
            res.status = it->second.status;
            res.set_content(it->second.body, "application/json");
            return;
        }
        nlohmann::json out;
        if (action == "check_buy") {
            out = {{"error_code", 0},
                   {"receipt_data",
                    {{"product_id", req.get_param_value("product_id")}, {"payload", payloadFor(++issued_)}}}};
        } else if (action == "buy") {
            auto purchase = nlohmann::json::parse(req.get_param_value("signed_data"), nullptr, false);
            if (!purchase.is_object() || !purchase.contains("purchaseToken")) {
                out = {{"error_code", 12}};
            } else {
                const std::string token = purchase["purchaseToken"];
                if (credits_[token]++ == 0) {
                    points_ += perPurchase_;
                } else {
                    credits_[token] = 1;  // a repeat credits nothing
                }
                out = {{"error_code", 0}, {"service_point", {{"point", points_}}}};
            }
        } else if (action == "data") {
            out = {{"error_code", 0}, {"shop_data", nlohmann::json::array()}};
            for (const auto& p : products) out["shop_data"].push_back({{"product_id", p}, {"num", 100}});
        }
        res.set_content(out.dump(), "application/json");
    }

    mutable std::mutex m_;
    std::map<std::string, Override> overrides_;
    std::map<std::string, int> credits_;
    std::uint64_t points_ = 0;
    std::uint64_t perPurchase_ = 100;
    int issued_ = 0;
    int buyCalls_ = 0;

public:
    // Last, so that it stops (and no handler runs) before the rest goes.
    nettest::TestServer server{&nettest::trustedCerts()};
};

// The whole client (main scene, headless web view) with the scripted store,
// curl trusting the test CA, and the shop API host pointing at a FakeShop.
class ShopClientTest : public testsupport::ClientTest {
protected:
    ShopClientTest() {
        saved_ = BuildSettings::current();
        BuildSettings::current().shopApiHost = "https://127.0.0.1:" + std::to_string(shop.server.port());
        BuildSettings::current().publicKey = "test-public-key";
        engine.setStore(std::make_unique<FakeStore>(store));
        nettest::installCurl(engine, platform::curl::CurlOptions{nettest::trustedCerts().caFile});
    }
    ~ShopClientTest() override { BuildSettings::current() = saved_; }
    // Every flow a test ran moved only along the transition table.
    void TearDown() override {
        for (const auto& e : log.errors()) EXPECT_EQ(e.find("is not in the transition table"), std::string::npos) << e;
    }

    // Runs frames (virtual clock, a short real pause each so the loopback
    // server can answer) until `done`; false when it never came.
    bool runUntil(const std::function<bool()>& done, int maxFrames = 4000) {
        for (int i = 0; i < maxFrames; ++i) {
            if (done()) return true;
            frames(1);
            std::this_thread::sleep_for(kFramePause);
        }
        return done();
    }
    // Runs `seconds` of frames at 60 per second, pausing as above.
    void runSeconds(double seconds) {
        const int n = static_cast<int>(seconds * 60.0);
        for (int i = 0; i < n; ++i) {
            frames(1);
            std::this_thread::sleep_for(kFramePause);
        }
    }
    // Whether nothing runs: no shop call, no store operation, no purchase
    // component left anywhere.
    bool idle() const {
        DataManager* d = DataManager::Instance();
        if (d == nullptr || d->isLoading || d->isPurchase) return false;
        if (PrimeManager* p = d->primeManager.get(); p != nullptr && p->isPrime) return false;
        return purchaseComponents() == 0 && !engine.hasPendingEvents();
    }
    std::size_t purchaseComponents() const {
        std::vector<PurchaseAction*> all;
        for (const auto& root : const_cast<engine::Engine&>(engine).scene().roots()) {
            root->getComponentsInChildren(all, true);
        }
        return all.size();
    }
    // Starts the session the way the pages do.
    void startSession() {
        message("sess:session-1");
        message("url:http://127.0.0.1:8181/mv.php?sess=session-1");
    }
    PrimeManager& prime() { return *DataManager::Instance()->primeManager; }
    std::vector<std::string> alerts() const { return {view().alerts.begin(), view().alerts.end()}; }
    std::size_t count(const std::string& alert) const {
        return static_cast<std::size_t>(std::count(view().alerts.begin(), view().alerts.end(), alert));
    }

    FakeStore::State store;
    FakeShop shop;

private:
    BuildSettings saved_;
};

}  // namespace shoptest
