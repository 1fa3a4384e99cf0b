// Payments made later, in the billing adapter and PendingPayments against a
// scripted store: a pending answer stores and consumes nothing, recovery
// inventories leave pending purchases alone, a look at the store reports to
// nobody, and each look reads a waited-for payment as completed (purchased,
// or taken by the client) or cancelled (gone, never taken), across restarts.
#include <gtest/gtest.h>

#include "core/DataManager.h"
#include "engine/Engine.h"
#include "shop/PendingPayments.h"
#include "shop/PrimeManager.h"
#include "shop/ReceiptStore.h"
#include "shop/ShopFixture.h"

namespace {

using shoptest::FakeStore;

struct Reports : engine::Component, PrimeManager::PurchaseCallback {
    std::vector<std::string> got;
    void PurchaseSuccess() override { got.push_back("success"); }
    void PurchaseFailed(int code) override { got.push_back("failed:" + std::to_string(code)); }
    void ConsumeSuccess() override { got.push_back("consumed"); }
};

engine::StorePurchase pendingOf(engine::StorePurchase p) {
    p.purchaseState = engine::StorePurchase::kPending;
    return p;
}

class PendingPaymentsTest : public ::testing::Test {
protected:
    PendingPaymentsTest() {
        engine.log().setStderr(false);
        state.autoAnswer = false;
        auto s = std::make_unique<FakeStore>(state);
        fake = s.get();
        engine.setStore(std::move(s));
        auto& obj = engine.scene().createObject("DataManager");
        adapter = &obj.addComponent<PrimeAndroidManager>();
        data = &obj.addComponent<DataManager>();
        pending = &engine.scene().createObject("PendingPayments").addComponent<PendingPayments>();
        reports = &engine.scene().createObject("Purchase").addComponent<Reports>();
        adapter->SetCallBack(reports);
        engine.runFrame();
    }
    void deliver(std::function<void(engine::StoreListener&)> event) {
        fake->post(std::move(event));
        engine.runFrame();
    }
    // A purchase answered "pay later".
    engine::StorePurchase payLater(const std::string& product, int order) {
        adapter->SetProductIdentifiers({product});
        adapter->PaymentRequest(product, "pl");
        deliver([](engine::StoreListener& l) { l.queryInventorySucceeded({}, {}); });
        const auto p = pendingOf(FakeStore::makePurchase(product, "pl", order));
        deliver([p](engine::StoreListener& l) {
            l.purchaseCompleteAwaitingVerification(p.originalJson, p.signature);
            l.purchaseSucceeded(p);
        });
        adapter->OutcomeHandled();
        return p;
    }
    std::string storedPayments() { return engine.settings().getString(PendingPayments::PREFS_KEY_PENDING_PAYMENTS); }

    engine::Engine engine;
    engine::LogCapture log;
    FakeStore::State state;
    FakeStore* fake = nullptr;
    PrimeAndroidManager* adapter = nullptr;
    DataManager* data = nullptr;
    PendingPayments* pending = nullptr;
    Reports* reports = nullptr;
};

TEST_F(PendingPaymentsTest, APendingAnswerEndsLikeACancelAndStoresNothing) {
    const auto p = payLater("gem_100", 1);
    EXPECT_EQ(reports->got, std::vector<std::string>{"failed:6"});
    EXPECT_FALSE(PrimeManager::LoadReceiptData().HasReceipt());
    EXPECT_TRUE(ReceiptStore::Backlog().empty());
    EXPECT_EQ(std::count(state.calls.begin(), state.calls.end(), "consume:gem_100"), 0);
    EXPECT_FALSE(adapter->isPrime);
    EXPECT_TRUE(pending->Waiting("GEM_100")) << "ids compared ignoring case";
    EXPECT_EQ(data->feedback.pendingPayments.size(), 1u);
    EXPECT_EQ(data->feedback.notice, PendingPayments::kPendingNotice);
    EXPECT_NE(storedPayments().find(p.purchaseToken), std::string::npos);

    // A purchase of the same product asked of the store anyway (the client
    // did not know): the owned pending purchase is no receipt either.
    reports->got.clear();
    adapter->PaymentRequest("gem_100", "pl2");
    deliver([p](engine::StoreListener& l) { l.queryInventorySucceeded({p}, {}); });
    EXPECT_EQ(reports->got, std::vector<std::string>{"failed:6"});
    EXPECT_EQ(data->feedback.notice, PendingPayments::kStillPendingNotice);
    EXPECT_FALSE(PrimeManager::LoadReceiptData().HasReceipt());
    EXPECT_EQ(state.calls.back(), "query:gem_100,") << "no purchase asked";
}

TEST_F(PendingPaymentsTest, ARecoveryInventoryStoresAndConsumesOnlyPurchasedOnes) {
    const auto paid = FakeStore::makePurchase("gem_500", "a", 7);
    const auto waiting = pendingOf(FakeStore::makePurchase("gem_100", "b", 8));
    adapter->SetProductIdentifiers({"gem_100", "gem_500"});
    adapter->ReceiptRequest();
    deliver([=](engine::StoreListener& l) { l.queryInventorySucceeded({waiting, paid}, {}); });
    ASSERT_EQ(ReceiptStore::Backlog().size(), 1u);
    EXPECT_EQ(ReceiptStore::Backlog()[0].product_id, "gem_500");
    EXPECT_EQ(std::count(state.calls.begin(), state.calls.end(), "consume:gem_500"), 1);
    EXPECT_EQ(std::count(state.calls.begin(), state.calls.end(), "consume:gem_100"), 0);
    // Seen by the recovery: waited for from now on.
    EXPECT_TRUE(pending->Waiting("gem_100"));

    // Only a pending one owned: the pass finds nothing to take.
    reports->got.clear();
    adapter->ReceiptRequest();
    deliver([=](engine::StoreListener& l) { l.queryInventorySucceeded({waiting}, {}); });
    EXPECT_EQ(reports->got, std::vector<std::string>{"failed:4"});
}

TEST_F(PendingPaymentsTest, ALookReportsToNobodyAndLeavesTheFlowAsItWas) {
    payLater("gem_100", 1);
    reports->got.clear();
    adapter->WatchRequest({"gem_100", "gem_500"});
    EXPECT_TRUE(adapter->isPrime) << "the store owes an answer";
    EXPECT_EQ(state.calls.back(), "query:gem_100,gem_500,");
    deliver([](engine::StoreListener& l) { l.queryInventoryFailed("down"); });
    EXPECT_FALSE(adapter->isPrime);
    adapter->WatchRequest({"gem_100"});
    deliver([](engine::StoreListener& l) { l.queryInventorySucceeded({}, {}); });
    EXPECT_TRUE(reports->got.empty());
    EXPECT_FALSE(adapter->isPrime);
    EXPECT_EQ(std::count(state.calls.begin(), state.calls.end(), "consume:gem_100"), 0);
}

// How each look reads a waited-for payment.
TEST_F(PendingPaymentsTest, EachLookReadsAPaymentAsWaitingCompletedOrCancelled) {
    const auto a = payLater("gem_100", 1);
    const auto b = payLater("gem_500", 2);
    const auto c = payLater("gem_1200", 3);
    const std::vector<engine::StoreProduct> products = {{"gem_100", "Gem 100", "¥120"}};
    auto paid = [](engine::StorePurchase p) {
        p.purchaseState = engine::StorePurchase::kPurchased;
        return p;
    };
    // a: still pending; b: purchased now; c: gone and never taken.
    pending->Seen({a, paid(b)}, products);
    EXPECT_TRUE(pending->Waiting("gem_100"));
    EXPECT_FALSE(pending->Waiting("gem_500")) << "completed: the recovery takes it";
    EXPECT_FALSE(pending->Waiting("gem_1200"));
    EXPECT_EQ(data->feedback.notice, std::string(PendingPayments::kCancelledLine) + "gem_1200");
    ASSERT_EQ(pending->All().size(), 2u);
    EXPECT_EQ(pending->All()[0].title, "Gem 100") << "named as the store names it";
    EXPECT_EQ(data->feedback.pendingPayments, std::vector<std::string>{"Gem 100"});
    EXPECT_EQ(pending->Explanation(),
              "お支払い待ち 1件（Gem 100）。お支払いが済みしだい、ポイントは自動で届きます。");

    // a completes and is taken by a pass before the next look, b by the
    // pass the last look asked for (their records in the backlog): gone
    // from the store, but no cancellation.
    ReceiptStore::Add({ReceiptData("gem_100", "pl", "", paid(a).originalJson, a.signature),
                       ReceiptData("gem_500", "pl", "", paid(b).originalJson, b.signature)});
    const std::string noticeBefore = data->feedback.notice;
    pending->Seen({}, products);
    EXPECT_EQ(data->feedback.notice, noticeBefore);
    EXPECT_EQ(pending->All().size(), 2u) << "both wait for their registration's answer";
    EXPECT_TRUE(data->feedback.pendingPayments.empty());
    EXPECT_FALSE(pending->Explain());

    // A restart knows them.
    const std::string kept = storedPayments();
    engine.scene().destroy(pending->sceneObject());
    engine.runFrame();
    auto* again = &engine.scene().createObject("PendingPayments").addComponent<PendingPayments>();
    engine.runFrame();
    ASSERT_EQ(again->All().size(), 2u);
    EXPECT_TRUE(again->All()[0].completed);
    EXPECT_EQ(storedPayments(), kept);
}

}  // namespace
