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
#include "support/TraceCopy.h"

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
        testsupport::copyTraceFiles(ws / "client");
        if (HasFailure() && client) std::cerr << client->tail() << "server log: " << sandbox->log().substr(0, 2000);
    }

    std::string shopPage() const { return shope2e::shopPage(*sandbox, player); }
    // The shop page's address as the trace shows it: the session key by its size only.
    std::string shownShopPage() const {
        std::string url = shopPage();
        return url.replace(url.find("sess=") + 5, std::string::npos,
                           "<" + std::to_string(player.session.size()) + " bytes>");
    }
    std::string landing() const { return landingScenario(*sandbox, player); }
    std::string purchase(const std::string& product, const std::string& storeSteps = "") const {
        return purchaseScenario(*sandbox, player, product, storeSteps);
    }
    std::string recovery() const { return recoveryScenario(*sandbox, player); }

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

    bool nothingPending() { return shope2e::nothingPending(client->dataDir()); }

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

    // The flow ended and the header shows `balance`: the new balance goes to
    // the page and comes back as a page message a frame after the end.
    static std::function<bool(const TraceEvents&)> endedShowing(const std::string& balance) {
        return [balance](const TraceEvents& t) { return ended(t) && lastWidget(t, "ServicePointText") == balance; };
    }

    bool settle(double seconds = 90) {
        std::string why;
        const bool ok = shope2e::settle(*client, *sandbox, player, seconds, &why);
        if (!ok) ADD_FAILURE() << why;
        return ok;
    }

    Workspace ws{"shop-e2e"};
    std::unique_ptr<Sandbox> sandbox;
    Player player;
    std::unique_ptr<Client> client;
    std::map<std::string, std::int64_t> points;
    std::int64_t startBalance = -1;
};

}  // namespace shope2e
