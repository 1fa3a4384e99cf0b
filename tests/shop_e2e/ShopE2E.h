// The fixture of the shop end-to-end tests: a sandbox server of its own
// (data folder, free ports), a new player, and a headless client whose data
// and store folders live as long as the test; scenarios open with the
// player's landing on the shop page.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "ShopHarness.h"

namespace shope2e {

// Alerts of the purchase flow.
inline constexpr const char* kDone = "購入処理が完了しました。";
inline constexpr const char* kRefused = "購入処理がエラーになりました。";
inline constexpr const char* kTimedOut = "購入処理がタイムアウトしました。";
inline constexpr const char* kInterrupted = "購入処理が中断しました。";
inline constexpr const char* kCanceled = "購入をキャンセルしました。";
inline constexpr const char* kConsumeFailed = "消費リクエストに失敗しました。";

class ShopE2E : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox = std::make_unique<Sandbox>(ws / "server");
        std::string error;
        ASSERT_TRUE(sandbox->start(&error)) << error;
        player = sandbox->newPlayer(&error);
        ASSERT_FALSE(player.session.empty()) << error;
        client = std::make_unique<Client>(ws / "client", *sandbox);
        points = catalogue(&error);
        ASSERT_FALSE(points.empty()) << error;
        startBalance = balance();
    }
    void TearDown() override {
        if (HasFailure() && client) std::cerr << client->tail() << "server log: " << sandbox->log().substr(0, 2000);
    }

    std::string shopPage() const { return sandbox->mainUrl() + "/shop_linklist.php?sess=" + player.session; }

    // The landing as the pages report it: the player, the session and the
    // shop page the client reloads after a purchase.
    std::string landing() const {
        return "message webv_uid:" + player.webvUid + "\nmessage sess:" + player.session + "\nmessage url:" + shopPage() +
               "\nframes 2 real\n";
    }
    // A purchase of `product` after `storeSteps`, then real time to run.
    std::string purchase(const std::string& product, const std::string& storeSteps = "") const {
        return landing() + storeSteps + "message product_id:" + product + "\nseconds 120 real\n";
    }
    // Page loads every second (each runs a recovery pass first).
    std::string recovery() const {
        std::string s = landing();
        for (int i = 0; i < 90; ++i) s += "click ShopButton\nseconds 1 real\n";
        return s;
    }

    bool start(const std::string& scenario, std::vector<std::string> killAfter = {}, int count = 1) {
        Client::Run run;
        run.scenario = scenario;
        run.killAfter = std::move(killAfter);
        run.killAfterCount = count;
        std::string error;
        const bool ok = client->start(run, &error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }

    // The server's balance of the player; -1 when it cannot be read.
    std::int64_t balance() {
        auto l = sandbox->ledger();
        return l ? audit({}, *l, player).balance : -1;
    }
    Audit check() {
        std::string error;
        auto l = sandbox->ledger(&error);
        EXPECT_TRUE(l.has_value()) << error;
        return audit(storeRecords(client->storeDir()), l.value_or(Json::object()), player);
    }

    // Whether the client holds no receipt: the slot and any backlog empty.
    bool nothingPending() {
        for (const auto& [k, v] : clientSettings(client->dataDir()))
            if ((k == "signed_data" || k == "receipt" || k.find("backlog") != std::string::npos) && !v.empty() &&
                v != "0" && v != "[]")
                return false;
        return true;
    }

    // The purchase flow reported its end: an alert of the registration
    // followed by the page's reload.
    static bool ended(const TraceEvents& t) {
        bool alerted = false;
        for (const auto& e : t) {
            const std::string ev = e.value("event", "");
            if (ev == "alert") {
                const std::string a = e.value("text", "");
                alerted = alerted || a == kDone || a == kRefused || a == kTimedOut || a == kInterrupted;
            }
            if (alerted && ev == "page_load") return true;
        }
        return false;
    }

    // Runs the client's recovery (page loads) until every charged purchase
    // is credited, nothing is owned or pending and the shown balance is the
    // server's; then stops it. False after `seconds`.
    bool settle(double seconds = 90) {
        if (!start(recovery())) return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end && client->running()) {
            const Audit a = check();
            if (a.lost == 0 && a.owned == 0 && nothingPending() &&
                lastWidget(client->trace(), "ServicePointText") == grouped(a.balance)) {
                client->stop();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        client->stop();
        return false;
    }

    Workspace ws{"shop-e2e"};
    std::unique_ptr<Sandbox> sandbox;
    Player player;
    std::unique_ptr<Client> client;
    std::map<std::string, std::int64_t> points;
    std::int64_t startBalance = -1;
};

}  // namespace shope2e
