// Purchases the player chose to pay later: pending in the signed data,
// owned but not consumable, settled by the store alone (at their time, or at
// once through the control) in one commit each, and what a file of before
// the pending state holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "StoreFixture.h"
#include "platform/sandbox_store/PurchaseSigning.h"
#include "platform/sandbox_store/StoreSettlement.h"
#include "support/Process.h"

namespace {

using namespace platform::sandbox_store;
using storetest::StoreTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* kSp500 = "quorvel.sp.500";

int signedState(const engine::StorePurchase& p) {
    return nlohmann::json::parse(p.originalJson).at("purchaseState").get<int>();
}

TEST_F(StoreTest, APendingPurchaseIsOwnedNotConsumableAndBecomesPurchasedAtItsTime) {
    auto store = openStore();
    listener.take();
    store->scriptPurchase(PurchaseChoice::payLater(30, PurchaseChoice::Settle::Complete));
    store->purchaseProduct(kSp500, "payload-later");
    EXPECT_THAT(deliverAndTake(), ElementsAre("purchase_awaiting_verification", "purchase_succeeded quorvel.sp.500"));
    const engine::StorePurchase pending = listener.purchase;
    EXPECT_EQ(pending.purchaseState, engine::StorePurchase::kPending);
    EXPECT_EQ(signedState(pending), 2);

    // Owned: the product cannot be bought again, and not consumed either.
    store->purchaseProduct(kSp500, "another");
    EXPECT_THAT(deliverAndTake(), ElementsAre("purchase_failed 7"));
    EXPECT_THAT(listener.error, HasSubstr("pending"));
    store->consumeProduct(kSp500);
    EXPECT_THAT(deliverAndTake(), ElementsAre("consume_failed"));
    EXPECT_THAT(listener.error, HasSubstr("pending"));
    store->queryInventory({kSp500});
    deliver();
    ASSERT_EQ(listener.owned.size(), 1u);
    EXPECT_TRUE(listener.owned[0].pending());

    // 30 s on: the store settles it as it next works, in one commit, with
    // the same token and payload, signed anew.
    engine.clock().advanceVirtual(29);
    store->queryInventory({kSp500});
    deliver();
    ASSERT_EQ(listener.owned.size(), 1u);
    EXPECT_TRUE(listener.owned[0].pending()) << "not before its time";
    const std::uint64_t commits = store->commits();
    engine.clock().advanceVirtual(2);
    store->queryInventory({kSp500});
    deliver();
    EXPECT_EQ(store->commits(), commits + 1);
    ASSERT_EQ(listener.owned.size(), 1u);
    const engine::StorePurchase paid = listener.owned[0];
    EXPECT_EQ(paid.purchaseState, engine::StorePurchase::kPurchased);
    EXPECT_EQ(signedState(paid), 0);
    EXPECT_EQ(paid.purchaseToken, pending.purchaseToken);
    EXPECT_EQ(paid.orderId, pending.orderId);
    EXPECT_EQ(paid.developerPayload, "payload-later");
    EXPECT_NE(paid.signature, pending.signature);
    std::string error;
    auto verifier = SignatureVerifier::fromBase64(storetest::sandboxPublicKey(), error);
    ASSERT_TRUE(verifier) << error;
    EXPECT_TRUE(verifier->verify(paid.originalJson, paid.signature));

    listener.take();
    store->consumeProduct(kSp500);
    EXPECT_THAT(deliverAndTake(), ElementsAre("consume_succeeded quorvel.sp.500"));
    EXPECT_EQ(listener.purchase.purchaseToken, pending.purchaseToken);
}

TEST_F(StoreTest, APendingPurchaseSettlesWhileNoStoreRunsAndByTheControlAtOnce) {
    {
        auto store = openStore();
        store->scriptPurchase(PurchaseChoice::payLater(5, PurchaseChoice::Settle::Cancel));
        store->purchaseProduct(kSp500, "p");
        store->scriptPurchase(PurchaseChoice::payLater());
        store->purchaseProduct("quorvel.sp.100", "q");
        deliver();
        EXPECT_THAT(store->pendingScript(), IsEmpty());
    }
    // The settle time passes with no store open: the next one settles it.
    engine.clock().advanceVirtual(6);
    auto store = openStore();
    store->queryInventory({kSp500, "quorvel.sp.100"});
    deliver();
    ASSERT_EQ(listener.owned.size(), 1u) << "the cancelled purchase is no longer owned";
    EXPECT_EQ(listener.owned[0].productId, "quorvel.sp.100");
    EXPECT_TRUE(listener.owned[0].pending()) << "one without a time waits for the control";
    EXPECT_THAT(traceLines, testing::Contains(HasSubstr(R"("event":"store_settle")")));

    // Cancelled: the product can be bought again.
    listener.take();
    store->purchaseProduct(kSp500, "again");
    EXPECT_THAT(deliverAndTake(), ElementsAre("purchase_awaiting_verification", "purchase_succeeded quorvel.sp.500"));

    std::string why;
    EXPECT_FALSE(store->settlePending(kSp500, true, why)) << "a purchased one is not pending";
    EXPECT_THAT(why, HasSubstr("no pending purchase"));
    const std::uint64_t commits = store->commits();
    ASSERT_TRUE(store->settlePending("quorvel.sp.100", true, why)) << why;
    EXPECT_EQ(store->commits(), commits + 1);
    const auto owned = store->ownedPurchases();
    ASSERT_EQ(owned.size(), 2u);
    for (const auto& p : owned) EXPECT_EQ(p.purchaseState, engine::StorePurchase::kPurchased) << p.productId;
}

// The control run from outside (quorvel-store) on the file an open store
// uses: the store sees the settlement at its next operation.
TEST_F(StoreTest, TheStoreCommandListsAndSettlesAgainstARunningStore) {
    auto store = openStore();
    std::string why;
    ASSERT_TRUE(store->grantOwned(kSp500, "p", why, PurchaseChoice::payLater())) << why;
    ASSERT_TRUE(store->grantOwned("quorvel.sp.100", "q", why)) << why;
    auto run = [&](std::vector<std::string> args, std::string& out) {
        args.insert(args.begin(), {QUORVEL_STORE_COMMAND, "--store-dir", storeDir().string()});
        testsupport::Process p;
        std::string error;
        EXPECT_TRUE(p.start(args, testsupport::Sink::pipe(), testsupport::Sink::inherit(), &error)) << error;
        out = p.readAll();
        return p.wait(30);
    };
    std::string out;
    EXPECT_EQ(run({"list"}, out), 0);
    EXPECT_THAT(out, HasSubstr("quorvel.sp.500\tpending\tSBX."));
    EXPECT_THAT(out, HasSubstr("quorvel.sp.100\tpurchased\tSBX."));
    EXPECT_EQ(run({"cancel", "quorvel.sp.100"}, out), 1) << "nothing pending of it";
    EXPECT_EQ(run({"complete"}, out), 0);
    EXPECT_THAT(out, HasSubstr("quorvel.sp.500\tpurchased"));
    EXPECT_EQ(run({"complete"}, out), 1) << "nothing pending any more";

    listener.take();
    store->consumeProduct(kSp500);
    EXPECT_THAT(deliverAndTake(), ElementsAre("consume_succeeded quorvel.sp.500"));
}

// A store file written before the pending state: its purchases read as
// purchased, and a pending one can be added to it.
TEST_F(StoreTest, AFileOfBeforeThePendingStateGetsItsColumnsAndKeepsItsPurchases) {
    std::filesystem::create_directories(storeDir());
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((storeDir() / "store.db").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE purchases (purchase_token TEXT PRIMARY KEY NOT NULL, order_id TEXT NOT "
                               "NULL UNIQUE, package_name TEXT NOT NULL, product_id TEXT NOT NULL, purchase_time "
                               "INTEGER NOT NULL, developer_payload TEXT NOT NULL, purchase_data TEXT NOT NULL, "
                               "signature TEXT NOT NULL, consumed_time INTEGER);"
                               "CREATE UNIQUE INDEX owned_product ON purchases (product_id) WHERE consumed_time IS "
                               "NULL;"
                               "INSERT INTO purchases VALUES ('tok', 'SBX.1', 'pkg', 'quorvel.sp.100', 1, 'pl', "
                               "'{}', 'sig', NULL);",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    auto store = openStore();
    ASSERT_EQ(store->openError(), "");
    auto owned = store->ownedPurchases();
    ASSERT_EQ(owned.size(), 1u);
    EXPECT_EQ(owned[0].purchaseToken, "tok");
    EXPECT_EQ(owned[0].purchaseState, engine::StorePurchase::kPurchased);
    std::string error;
    ASSERT_TRUE(store->grantOwned(kSp500, "p", error, PurchaseChoice::payLater())) << error;
    EXPECT_TRUE(store->ownedPurchases().back().pending());
}

}  // namespace
