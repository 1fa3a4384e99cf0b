// Purchases and recovery passes in the whole client (headless web view),
// against the scripted store and the loopback shop server: what the user
// sees, what the server credits, and what stays on storage.
#include <gtest/gtest.h>

#include "core/DataManager.h"
#include "app/common/Snapshot.h"
#include "pagehost/WebViewManager.h"
#include "shop/ShopFixture.h"

namespace {

using shoptest::ShopClientTest;
using Receipt = PrimeManager::ReceiptData;

using shoptest::kBroken;
using shoptest::kCancel;
using shoptest::kDone;
using shoptest::kRefused;

long countOf(const std::vector<std::string>& v, const std::string& x) { return std::count(v.begin(), v.end(), x); }

class PurchaseFlowTest : public ShopClientTest {
protected:
    void SetUp() override {
        buildScene();
        startSession();
        // The session's first page load ran a recovery pass: let it end.
        ASSERT_TRUE(runUntil([&] { return idle(); }));
    }
    bool bridged(const std::string& text) const {
        for (const auto& s : view().scripts) {
            if (s.find(text) != std::string::npos && s.find("alert(") == std::string::npos) return true;
        }
        return false;
    }
    // A page load the way a footer button asks for it (with its recovery pass).
    void pageLoad() {
        WebViewManager::Instance()->WebViewLoad("mypage");
        frames(1);
    }
    void buy(const std::string& product) { message("product_id:" + product); }
    // No signature, payload or purchase token of the scripted store in any
    // trace line, log line or snapshot.
    void expectNoSecretsShown() {
        std::vector<std::string> lines = traceLines;
        for (const auto& l : log.infos()) lines.push_back(l);
        for (const auto& l : log.errors()) lines.push_back(l);
        for (const auto& l : lines) {
            EXPECT_EQ(l.find("-ABCDEFGHIJ"), std::string::npos) << l;
            EXPECT_EQ(l.find("0123456789abcdef0123"), std::string::npos) << l;
            EXPECT_EQ(l.find("token-"), std::string::npos) << l;
            EXPECT_EQ(l.find("session-1"), std::string::npos) << l;
        }
        const std::string snapshot = app::formatSnapshot(app::snapshotScene(engine));
        EXPECT_EQ(snapshot.find("session-1"), std::string::npos) << snapshot;
    }
    bool everyCreditOnce() const {
        for (const auto& [token, n] : shop.credits()) {
            if (n != 1) return false;
        }
        return true;
    }
};

TEST_F(PurchaseFlowTest, APurchaseIsCreditedOnceShowsTheBalanceAndReloadsThePage) {
    shop.setPointsPerPurchase(1234567);
    const auto loads = view().loadCount;
    buy("Gem_100");
    ASSERT_TRUE(runUntil([&] { return count(kDone) == 1 && idle(); }));
    EXPECT_EQ(shop.credits().size(), 1u);
    EXPECT_TRUE(everyCreditOnce());
    EXPECT_TRUE(bridged("service_p:1,234,567"));
    runUntil([&] { return WebViewManager::Instance()->service_p == "1,234,567"; }, 20);
    EXPECT_EQ(WebViewManager::Instance()->service_p, "1,234,567");
    EXPECT_EQ(view().loads.back(), "http://127.0.0.1:8181/mv.php?sess=session-1");
    EXPECT_GT(view().loadCount, loads);
    EXPECT_FALSE(PrimeManager::LoadReceiptData().HasReceipt());
    // The store was asked in order: the page's id, then the lower-cased one.
    auto at = std::find(store.calls.begin(), store.calls.end(), "query:Gem_100,");
    ASSERT_LE(at + 3, store.calls.end());
    EXPECT_EQ(std::vector<std::string>(at, at + 3),
              (std::vector<std::string>{"query:Gem_100,", "purchase:gem_100", "consume:gem_100"}));
    EXPECT_EQ(DataManager::Instance()->service_point->point, 1234567u);
    expectNoSecretsShown();
}

// With the shop's products held, a page load's recovery pass asks the store
// at once, which makes it busy; the page is still sent.
TEST_F(PurchaseFlowTest, APageLoadWhosePassAsksTheStoreIsStillSent) {
    pageLoad();  // its pass reads the shop's products
    ASSERT_TRUE(runUntil([&] { return idle(); }));
    ASSERT_TRUE(DataManager::Instance()->shop_data);
    const auto loads = view().loadCount;
    const std::size_t calls = store.calls.size();
    pageLoad();
    EXPECT_EQ(view().loadCount, loads + 1);
    ASSERT_GT(store.calls.size(), calls);
    EXPECT_EQ(store.calls[calls].rfind("query:", 0), 0u) << store.calls[calls];
    ASSERT_TRUE(runUntil([&] { return idle(); }));
}

TEST_F(PurchaseFlowTest, TheReloadAfterAPurchaseKeepsItsRecoveryInventoryMarkedBusy) {
    // The store stops answering once the purchase's consume is answered, so
    // the reload's recovery inventory stays open.
    auto* fake = dynamic_cast<shoptest::FakeStore*>(engine.store());
    ASSERT_NE(fake, nullptr);
    store.onConsume = [&](const std::string& id) {
        auto it = std::find_if(store.owned.begin(), store.owned.end(),
                               [&](const engine::StorePurchase& p) { return p.productId == id; });
        ASSERT_NE(it, store.owned.end());
        const engine::StorePurchase p = *it;
        store.owned.erase(it);
        store.autoAnswer = false;
        fake->post([p](engine::StoreListener& l) { l.consumePurchaseSucceeded(p); });
    };
    buy("gem_100");
    // The reload's pass asks the shop's products: a tap meanwhile is refused.
    ASSERT_TRUE(runUntil([&] { return count(kDone) == 1; }));
    EXPECT_TRUE(DataManager::Instance()->isLoading);
    buy("gem_500");
    // Then it asks the store's inventory: the store is busy until it answers.
    ASSERT_TRUE(runUntil([&] { return store.calls.back() == "query:gem_100,gem_500,"; }));
    EXPECT_TRUE(prime().isPrime);
    buy("gem_500");
    runSeconds(0.5);
    EXPECT_EQ(countOf(shop.actions(), "check_buy"), 1);
}

TEST_F(PurchaseFlowTest, APageLoadDuringCheckBuyLosesNeitherThePurchaseNorTheRecovery) {
    // With the shop's products known, a page load's pass asks the store at once.
    pageLoad();
    ASSERT_TRUE(runUntil([&] { return idle(); }));
    ASSERT_TRUE(DataManager::Instance()->shop_data);
    // A product tapped, then a footer button while check_buy is on its way:
    // the pass's recovery inventory and the purchase's inventory are both asked.
    // The store answers both, in order, once check_buy has answered.
    auto* fake = dynamic_cast<shoptest::FakeStore*>(engine.store());
    ASSERT_NE(fake, nullptr);
    store.autoAnswer = false;
    const auto asked = store.calls.size();
    buy("gem_100");
    frames(1);
    ASSERT_TRUE(DataManager::Instance()->isLoading);
    pageLoad();
    ASSERT_TRUE(runUntil([&] { return store.calls.size() == asked + 2; }));
    for (auto c = store.calls.begin() + asked; c != store.calls.end(); ++c) EXPECT_EQ(c->rfind("query:", 0), 0u) << *c;
    store.autoAnswer = true;
    for (int i = 0; i < 2; ++i) {
        fake->post([](engine::StoreListener& l) { l.queryInventorySucceeded({}, {}); });
    }
    ASSERT_TRUE(runUntil([&] { return count(kDone) == 1 && idle(); }));
    EXPECT_EQ(shop.credits().size(), 1u);
    EXPECT_TRUE(everyCreditOnce());
    EXPECT_TRUE(store.owned.empty());
    EXPECT_FALSE(PrimeManager::LoadReceiptData().HasReceipt());
    EXPECT_TRUE(bridged("service_p:100"));
    EXPECT_TRUE(alerts() == std::vector<std::string>{kDone});
    EXPECT_EQ(purchaseComponents(), 0u);
}

TEST_F(PurchaseFlowTest, ACancelledPurchaseShowsItsMessageAndLeavesNoComponent) {
    store.cancelPurchases = true;
    buy("gem_100");
    ASSERT_TRUE(runUntil([&] { return count(kCancel) == 1 && idle(); }));
    EXPECT_EQ(shop.buyCalls(), 0);
    EXPECT_FALSE(PrimeManager::LoadReceiptData().HasReceipt());
}

TEST_F(PurchaseFlowTest, ARefusedRegistrationShowsTheErrorClearsTheReceiptAndStillReloads) {
    shop.override("buy", {200, R"({"error_code":9})"});
    const auto loads = view().loadCount;
    buy("gem_100");
    ASSERT_TRUE(runUntil([&] { return count(kRefused) == 1 && idle(); }));
    EXPECT_FALSE(PrimeManager::LoadReceiptData().HasReceipt());
    EXPECT_GT(view().loadCount, loads);
    EXPECT_EQ(count(kDone), 0u);
}

// A refusal whose move to the refused list cannot be written: the receipt
// stays where it was stored for the next start, and the per-frame recovery
// does not send it again and again in this run (only a page load's pass
// may, as for an acceptance that could not be written).
TEST_F(PurchaseFlowTest, ARefusalThatCannotBeStoredIsNotSentEveryFrame) {
    shop.override("buy", {200, R"({"error_code":9})"});
    buy("gem_100");
    ASSERT_TRUE(runUntil([&] { return countOf(store.calls, "consume:gem_100") == 1; }));
    // The receipt is on storage; from now on no commit gets through.
    dynamic_cast<engine::MemorySettingsBackend&>(engine.settings().backend()).failNextCommits(100000);
    ASSERT_TRUE(runUntil([&] { return count(kRefused) >= 1; }));
    runSeconds(1.0);  // the reload after the purchase, with its recovery pass
    const int calls = shop.buyCalls();
    runSeconds(3.0);
    EXPECT_EQ(shop.buyCalls(), calls);
    EXPECT_TRUE(PrimeManager::LoadReceiptData().HasReceipt());
}

TEST_F(PurchaseFlowTest, TwoProductRequestsAtOnceMakeOnePurchase) {
    buy("gem_100");
    buy("gem_100");
    ASSERT_TRUE(runUntil([&] { return count(kDone) == 1 && idle(); }));
    EXPECT_EQ(countOf(store.calls, "purchase:gem_100"), 1);
    EXPECT_EQ(shop.credits().size(), 1u);
    EXPECT_EQ(purchaseComponents(), 0u);
}

TEST_F(PurchaseFlowTest, ARefusalInRecoveryShowsNothingAndEndsTheRecovery) {
    store.owned.push_back(shoptest::FakeStore::makePurchase("gem_100", shoptest::payloadFor(7), 7));
    shop.override("buy", {200, R"({"error_code":9})"});
    pageLoad();
    ASSERT_TRUE(runUntil([&] { return shop.buyCalls() == 1 && idle(); }));
    EXPECT_TRUE(alerts().empty());
    EXPECT_TRUE(ReceiptStore::Backlog().empty());  // the server decided
    EXPECT_FALSE(prime().isRestore);
    runSeconds(2.0);
    EXPECT_EQ(shop.buyCalls(), 1);
}

TEST_F(PurchaseFlowTest, AFailedRegistrationOfAPurchaseTheRecoveryFoundWaitsBeforeItsRetry) {
    store.owned.push_back(shoptest::FakeStore::makePurchase("gem_100", shoptest::payloadFor(7), 7));
    shop.override("buy", {503, "down"});
    pageLoad();
    ASSERT_TRUE(runUntil([&] { return shop.buyCalls() == 1 && idle(); }));
    // The first retry comes after a second, not on the next frame.
    runSeconds(0.5);
    EXPECT_EQ(shop.buyCalls(), 1);
    runSeconds(1.5);
    EXPECT_EQ(shop.buyCalls(), 2);
    EXPECT_EQ(ReceiptStore::Backlog().size(), 1u);
}

TEST_F(PurchaseFlowTest, APurchaseTappedAfterAFailedRecoveryRegistrationIsBoughtNotReadAsARecovery) {
    store.owned.push_back(shoptest::FakeStore::makePurchase("gem_100", shoptest::payloadFor(7), 7));
    shop.override("buy", {503, "down"});
    pageLoad();
    ASSERT_TRUE(runUntil([&] { return shop.buyCalls() == 1 && idle(); }));
    EXPECT_FALSE(prime().isRestore);  // the registration was answered
    // Tapped during the retry wait: the store sells it.
    shop.clearOverride("buy");
    buy("gem_500");
    ASSERT_TRUE(runUntil([&] { return countOf(store.calls, "purchase:gem_500") == 1; }));
    ASSERT_TRUE(runUntil([&] { return shop.credits().size() == 2 && idle(); }, 60 * 20));
    EXPECT_TRUE(everyCreditOnce());
    EXPECT_EQ(count("購入済リスト取得に失敗しました。"), 0u);
    EXPECT_GE(count(kDone), 1u);
    ASSERT_TRUE(runUntil([&] { return ReceiptStore::Backlog().empty() && idle(); }, 60 * 20));
    EXPECT_FALSE(PrimeManager::LoadReceiptData().HasReceipt());
}

TEST_F(PurchaseFlowTest, WhileTheServerFailsRetriesBackOffAndAlertOnceThenCreditOnce) {
    shop.override("buy", {200, "<html>Service Unavailable</html>"});
    buy("gem_100");
    ASSERT_TRUE(runUntil([&] { return count(kBroken) == 1; }));
    ASSERT_TRUE(PrimeManager::LoadReceiptData().HasReceipt());
    // 20 seconds of frames: passes at about 0, 1, 3, 7 and 15 s, not one per frame.
    runSeconds(20.0);
    EXPECT_GE(shop.buyCalls(), 4);
    EXPECT_LE(shop.buyCalls(), 7);
    EXPECT_EQ(count(kBroken), 1u);
    // The server is back: the next pass registers it, once.
    shop.clearOverride("buy");
    ASSERT_TRUE(runUntil([&] { return count(kDone) == 1; }, 60 * 40));
    ASSERT_TRUE(runUntil([&] { return idle(); }));
    EXPECT_FALSE(PrimeManager::LoadReceiptData().HasReceipt());
    EXPECT_EQ(shop.credits().size(), 1u);
    EXPECT_TRUE(everyCreditOnce());
    EXPECT_EQ(count(kBroken), 1u);
}

TEST_F(PurchaseFlowTest, ANewPurchaseAfterAFailedRegistrationLosesNeither) {
    shop.override("buy", {503, "down"});
    buy("gem_100");
    ASSERT_TRUE(runUntil([&] { return count(kBroken) == 1 && idle(); }));
    const Receipt first = PrimeManager::LoadReceiptData();
    ASSERT_TRUE(first.HasReceipt());
    // A page load resets the wait; the new purchase takes the slot and the
    // first receipt moves to the backlog.
    pageLoad();
    ASSERT_TRUE(runUntil([&] { return idle(); }));
    buy("gem_500");
    ASSERT_TRUE(runUntil([&] { return ReceiptStore::Backlog().size() == 1; }));
    EXPECT_EQ(ReceiptStore::Backlog()[0], first);
    const std::string snapshot = app::formatSnapshot(app::snapshotScene(engine));
    EXPECT_EQ(snapshot.find("-ABCDEFGHIJ"), std::string::npos) << snapshot;
    shop.clearOverride("buy");
    ASSERT_TRUE(runUntil([&] { return shop.credits().size() == 2 && idle(); }, 60 * 60));
    ASSERT_TRUE(runUntil([&] { return ReceiptStore::Backlog().empty() && idle(); }, 60 * 60));
    EXPECT_TRUE(everyCreditOnce());
    EXPECT_FALSE(PrimeManager::LoadReceiptData().HasReceipt());
    EXPECT_EQ(shop.points(), 200u);
    expectNoSecretsShown();
}

TEST_F(PurchaseFlowTest, RecoveryRegistersEveryOwnedPurchaseOnceAndEndsRecoveryMode) {
    for (int i = 1; i <= 3; ++i) {
        store.owned.push_back(
            shoptest::FakeStore::makePurchase(i == 2 ? "gem_500" : "gem_100", shoptest::payloadFor(i), 100 + i));
    }
    pageLoad();
    const bool done = runUntil([&] { return shop.credits().size() == 3 && idle(); }, 60 * 60);
    if (!done) {
        for (const auto& l : traceLines) {
            if (l.find("http_request") == std::string::npos && l.find("setting_") == std::string::npos)
                std::cerr << l << "\n";
        }
        for (const auto& c : store.calls) std::cerr << c << "\n";
    }
    ASSERT_TRUE(done);
    ASSERT_TRUE(runUntil([&] { return ReceiptStore::Backlog().empty() && idle(); }, 60 * 60));
    // The page load's pass registered each of its purchases itself, one
    // after the other: one buy each, nothing refused or cut short, no other pass.
    auto traced = [&](const std::string& what) {
        return std::count_if(traceLines.begin(), traceLines.end(),
                             [&](const std::string& l) { return l.find(what) != std::string::npos; });
    };
    EXPECT_EQ(shop.buyCalls(), 3);
    EXPECT_EQ(traced("shop_call_refused"), 0);
    EXPECT_EQ(traced("purchase_idle"), 0);
    EXPECT_EQ(traced("recovery_pass"), 1);
    EXPECT_EQ(std::count_if(traceLines.begin(), traceLines.end(),
                            [](const std::string& l) {
                                return l.find("shop_call_end") != std::string::npos &&
                                       l.find("\"status\":\"OK\"") != std::string::npos;
                            }),
              traced("shop_call_end"));
    EXPECT_TRUE(everyCreditOnce());
    EXPECT_TRUE(store.owned.empty());
    EXPECT_FALSE(prime().isRestore);
    EXPECT_EQ(shop.points(), 300u);
    EXPECT_EQ(count(kDone), 3u);
    expectNoSecretsShown();
    // The shop's product list was asked once for this run.
    EXPECT_EQ(countOf(shop.actions(), "data"), 1);
}

TEST_F(PurchaseFlowTest, PageLoadsThatFindNothingLeaveNoIdleComponents) {
    for (int i = 0; i < 5; ++i) {
        pageLoad();
        ASSERT_TRUE(runUntil([&] { return idle(); }));
    }
    EXPECT_EQ(countOf(shop.actions(), "data"), 1);
    EXPECT_EQ(purchaseComponents(), 0u);
    EXPECT_FALSE(DataManager::Instance()->isPurchase);
    EXPECT_EQ(shop.buyCalls(), 0);
}

}  // namespace
