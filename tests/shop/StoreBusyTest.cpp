// The adapter's busy flag after store answers nobody waits for: a recovery
// pass that ended before the store's last answer came, and a store event
// nobody asked for. The flag is the store's real state again once the store
// owes nothing: purchases start, page loads go out, the backlog is registered.
#include <gtest/gtest.h>

#include "core/DataManager.h"
#include "pagehost/WebViewManager.h"
#include "shop/ShopFixture.h"

namespace {

using shoptest::FakeStore;
using shoptest::ShopClientTest;

long countOf(const std::vector<std::string>& v, const std::string& x) { return std::count(v.begin(), v.end(), x); }

class StoreBusyTest : public ShopClientTest {
protected:
    void SetUp() override {
        buildScene();
        startSession();
        ASSERT_TRUE(runUntil([&] { return idle(); }));
    }
    FakeStore& fakeStore() { return dynamic_cast<FakeStore&>(*engine.store()); }
    void pageLoad() {
        WebViewManager::Instance()->WebViewLoad("mypage");
        frames(1);
    }
    // What a player sees work again once the store is free: a tapped
    // product reaches the store, and a footer button's page is loaded.
    void expectTheStoreFreeAgain() {
        EXPECT_FALSE(prime().isPrime);
        const std::size_t loads = view().loads.size();
        pageLoad();
        EXPECT_EQ(view().loads.size(), loads + 1);
        ASSERT_TRUE(runUntil([&] { return idle(); }, 60 * 20));
        message("product_id:gem_500");
        ASSERT_TRUE(runUntil([&] { return countOf(store.calls, "purchase:gem_500") == 1; }));
        ASSERT_TRUE(runUntil([&] { return idle() && ReceiptStore::Backlog().empty(); }, 60 * 30));
    }
};

// Two owned purchases; the first one's registration fails (HTTP 503), which
// ends the pass while the store still owes the second consume. That answer
// comes after the pass is gone: the store owes nothing then, so it is free.
TEST_F(StoreBusyTest, AConsumeAnsweredAfterItsPassEndedLeavesTheStoreFree) {
    for (int i = 1; i <= 2; ++i)
        store.owned.push_back(FakeStore::makePurchase("gem_100", shoptest::payloadFor(i), 40 + i));
    // The second consume is held back until the test answers it.
    std::optional<engine::StorePurchase> held;
    store.onConsume = [&](const std::string&) {
        if (countOf(store.calls, "consume:gem_100") != 2) return;
        held = store.owned.back();
        store.owned.pop_back();
        store.autoAnswer = false;
    };
    shop.override("buy", {503, "down"});
    pageLoad();
    ASSERT_TRUE(runUntil([&] { return shop.buyCalls() == 1 && held && !DataManager::Instance()->isPurchase; }));
    store.onConsume = nullptr;
    store.autoAnswer = true;
    EXPECT_TRUE(prime().isPrime);  // the store still owes the consume
    shop.clearOverride("buy");
    fakeStore().post([p = *held](engine::StoreListener& l) { l.consumePurchaseSucceeded(p); });
    frames(1);
    expectTheStoreFreeAgain();
    // Both found purchases and the new one, each credited once.
    EXPECT_EQ(shop.credits().size(), 3u);
    for (const auto& [token, n] : shop.credits()) EXPECT_EQ(n, 1) << token;
}

// A store event nobody asked for (a consume failure out of the blue) is
// reported to nobody's flow and leaves the store as free as it was.
TEST_F(StoreBusyTest, AStoreAnswerNobodyAskedForLeavesTheStoreFree) {
    ASSERT_FALSE(prime().isPrime);
    fakeStore().post([](engine::StoreListener& l) { l.consumePurchaseFailed("stray"); });
    frames(2);
    expectTheStoreFreeAgain();
    EXPECT_EQ(shop.credits().size(), 1u);
}

}  // namespace
