// The billing adapter against a scripted store: what it asks of the store,
// how each store event is reported, and the pending receipt and backlog on
// storage, also when storage fails; and the payments made later it reads.
#include <gtest/gtest.h>

#include "core/DataManager.h"
#include "core/Define.h"
#include "engine/Engine.h"
#include "engine/JsonRead.h"
#include "engine/Secrets.h"
#include "shop/PendingPayments.h"
#include "shop/PrimeManager.h"
#include "shop/ReceiptStore.h"
#include "shop/ShopFixture.h"

namespace {

using Receipt = PrimeManager::ReceiptData;
using shoptest::FakeStore;

struct Reports : engine::Component, PrimeManager::PurchaseCallback {
    std::vector<std::string> got;
    void PurchaseSuccess() override { got.push_back("success"); }
    void PurchaseFailed(int code) override { got.push_back("failed:" + std::to_string(code)); }
    void ConsumeSuccess() override { got.push_back("consumed:-"); }
    // The record handed with the report is the consumed purchase's own.
    void ConsumeSuccess(const std::optional<Receipt>& r) override {
        if (!r) return ConsumeSuccess();
        got.push_back("consumed:" + r->product_id + "/" + r->signed_data);
    }
};

class PrimeManagerTest : public ::testing::Test {
protected:
    PrimeManagerTest() {
        engine.log().setStderr(false);
        state.autoAnswer = false;
        auto s = std::make_unique<FakeStore>(state);
        fake = s.get();
        engine.setStore(std::move(s));
        auto& obj = engine.scene().createObject("DataManager");
        adapter = &obj.addComponent<PrimeAndroidManager>();
        adapter->public_key = "key-392";
        obj.addComponent<DataManager>();
        reports = &engine.scene().createObject("Purchase").addComponent<Reports>();
        adapter->SetCallBack(reports);
        engine.runFrame();
    }
    void deliver(std::function<void(engine::StoreListener&)> event) {
        fake->post(std::move(event));
        engine.runFrame();
    }
    engine::MemorySettingsBackend& backend() {
        return dynamic_cast<engine::MemorySettingsBackend&>(engine.settings().backend());
    }
    // The value on storage (not the cache), or "<absent>".
    std::string stored(std::string_view key) {
        for (const auto& e : backend().loadAll()) {
            if (e.key == key) return std::get<std::string>(e.value);
        }
        return "<absent>";
    }
    Receipt storedSlot() {
        return {stored("product_id"), stored("payload"), stored("receipt"), stored("signed_data"), stored("signature")};
    }

    engine::Engine engine;
    engine::LogCapture log;
    FakeStore::State state;
    FakeStore* fake = nullptr;
    PrimeAndroidManager* adapter = nullptr;
    Reports* reports = nullptr;
};

TEST_F(PrimeManagerTest, SubscribesWithTheKeyWhenActiveAndLetsGoWhenDestroyed) {
    EXPECT_EQ(state.calls, (std::vector<std::string>{"listen", "init:key-392", "verify:1"}));
    engine.scene().destroy(adapter->sceneObject());
    engine.runFrame();
    EXPECT_EQ(state.calls, (std::vector<std::string>{"listen", "init:key-392", "verify:1", "unlisten", "unbind"}));
}

TEST_F(PrimeManagerTest, CapitalLettersQueryAsGivenAndBuyAndStoreInLowerCase) {
    adapter->SetProductIdentifiers({"Gem_100"});
    adapter->PaymentRequest("Gem_100", "pl");
    EXPECT_TRUE(adapter->isPrime);
    EXPECT_EQ(state.calls.back(), "query:Gem_100,");
    // Another product owned does not count.
    deliver(
        [](engine::StoreListener& l) { l.queryInventorySucceeded({FakeStore::makePurchase("gem_500", "x", 9)}, {}); });
    EXPECT_EQ(state.calls.back(), "purchase:gem_100");
    const auto p = FakeStore::makePurchase("Gem_100", "pl", 1);
    deliver([p](engine::StoreListener& l) {
        l.purchaseCompleteAwaitingVerification(p.originalJson, p.signature);
        l.purchaseSucceeded(p);
    });
    EXPECT_EQ(reports->got, std::vector<std::string>{"success"});
    EXPECT_EQ(storedSlot(), Receipt("gem_100", "pl", "", p.originalJson, p.signature));
}

TEST_F(PrimeManagerTest, AnOwnedUnconsumedProductBecomesThePendingReceiptWithoutAPurchase) {
    adapter->SetProductIdentifiers({"gem_100"});
    adapter->PaymentRequest("gem_100", "new-payload");
    const auto owned = FakeStore::makePurchase("gem_100", "old-payload", 4);
    deliver([owned](engine::StoreListener& l) { l.queryInventorySucceeded({owned}, {}); });
    EXPECT_EQ(state.calls.back(), "query:gem_100,");
    EXPECT_EQ(reports->got, std::vector<std::string>{"success"});
    EXPECT_EQ(storedSlot(), Receipt("gem_100", "old-payload", "", owned.originalJson, owned.signature));
}

TEST_F(PrimeManagerTest, StoreFailuresReportTheirCodes) {
    struct Case {
        const char* name;
        std::function<void(engine::StoreListener&)> event;
        std::string report;
    };
    const Case cases[] = {
        {"cancelled", [](engine::StoreListener& l) { l.purchaseFailed("user cancelled", 1); }, "failed:3"},
        {"refused", [](engine::StoreListener& l) { l.purchaseFailed("item unavailable", 4); }, "failed:3"},
        {"inventory", [](engine::StoreListener& l) { l.queryInventoryFailed("down"); }, "failed:4"},
        {"consume", [](engine::StoreListener& l) { l.consumePurchaseFailed("down"); }, "failed:5"},
        {"normal inventory without product", [](engine::StoreListener& l) { l.queryInventorySucceeded({}, {}); },
         "failed:4"},
    };
    for (const auto& c : cases) {
        reports->got.clear();
        adapter->product_id.clear();
        deliver(c.event);
        EXPECT_EQ(reports->got, std::vector<std::string>{c.report}) << c.name;
    }
    EXPECT_FALSE(PrimeManager::LoadReceiptData().HasReceipt());
}

TEST_F(PrimeManagerTest, AwaitingVerificationOnlyKeepsTheDataAndNoCallbackStillSaves) {
    deliver([](engine::StoreListener& l) { l.purchaseCompleteAwaitingVerification("{\"a\":1}", "sig"); });
    EXPECT_EQ(adapter->signed_data, "{\"a\":1}");
    EXPECT_EQ(adapter->signature, "sig");
    EXPECT_TRUE(reports->got.empty());
    EXPECT_EQ(stored("signed_data"), "<absent>");

    // The purchase component went away: the event still stores the receipt
    // and reaches nothing.
    engine.scene().destroy(reports->sceneObject());
    engine.runFrame();
    adapter->product_id = "gem_100";
    const auto p = FakeStore::makePurchase("gem_100", "pl", 2);
    deliver([p](engine::StoreListener& l) { l.purchaseSucceeded(p); });
    EXPECT_EQ(stored("signed_data"), p.originalJson);
}

TEST_F(PrimeManagerTest, RecoveryInventoryWithNothingOwnedReportsInventoryFailed) {
    adapter->ReceiptRequest();
    EXPECT_TRUE(adapter->isRestore);
    deliver([](engine::StoreListener& l) { l.queryInventorySucceeded({}, {}); });
    EXPECT_EQ(reports->got, std::vector<std::string>{"failed:4"});
}

TEST_F(PrimeManagerTest, RecoveryStoresEveryFoundPurchaseBeforeAnyConsumeAndMatchesEachConsumeToItsRecord) {
    const std::vector<engine::StorePurchase> owned{FakeStore::makePurchase("gem_100", "a", 1),
                                                   FakeStore::makePurchase("gem_500", "b", 2),
                                                   FakeStore::makePurchase("gem_100", "c", 3)};
    std::vector<std::size_t> durableAtConsume;
    state.onConsume = [&](const std::string&) {
        // What a crash at this moment would leave: the backlog on storage.
        const std::string text = stored(ReceiptStore::PREFS_KEY_RECEIPT_BACKLOG);
        durableAtConsume.push_back(text == "<absent>" ? 0 : nlohmann::json::parse(text).size());
    };
    adapter->ReceiptRequest();
    deliver([owned](engine::StoreListener& l) { l.queryInventorySucceeded(owned, {}); });
    EXPECT_EQ(durableAtConsume, (std::vector<std::size_t>{3, 3, 3}));
    EXPECT_TRUE(reports->got.empty());
    // The store answers in the order asked; each answer registers its own record.
    for (const auto& p : owned) deliver([p](engine::StoreListener& l) { l.consumePurchaseSucceeded(p); });
    EXPECT_EQ(reports->got, (std::vector<std::string>{"consumed:gem_100/" + owned[0].originalJson,
                                                      "consumed:gem_500/" + owned[1].originalJson,
                                                      "consumed:gem_100/" + owned[2].originalJson}));
    // Found again by a second inventory: not held twice.
    adapter->ReceiptRequest();
    deliver([owned](engine::StoreListener& l) { l.queryInventorySucceeded(owned, {}); });
    EXPECT_EQ(ReceiptStore::Backlog().size(), 3u);
}

TEST_F(PrimeManagerTest, AConsumeOfARecoveryReachesOnlyThePassThatAskedIt) {
    const auto p = FakeStore::makePurchase("gem_100", "a", 1);
    const auto q = FakeStore::makePurchase("gem_100", "b", 2);
    adapter->ReceiptRequest();
    deliver([p, q](engine::StoreListener& l) { l.queryInventorySucceeded({p, q}, {}); });
    // A purchase takes the callback while the pass still runs: the pass's
    // consume answers still reach the pass, with their own records.
    auto* later = &engine.scene().createObject("Later").addComponent<Reports>();
    adapter->SetCallBack(later);
    adapter->EndRecoveryMode();
    deliver([p](engine::StoreListener& l) { l.consumePurchaseSucceeded(p); });
    EXPECT_EQ(reports->got, std::vector<std::string>{"consumed:gem_100/" + p.originalJson});
    // The pass is gone: its last consume reaches nobody, and the purchase
    // waits in the backlog for the per-frame look.
    engine.scene().destroy(reports->sceneObject());
    engine.runFrame();
    deliver([q](engine::StoreListener& l) { l.consumePurchaseSucceeded(q); });
    EXPECT_TRUE(later->got.empty());
    EXPECT_EQ(ReceiptStore::Backlog().size(), 2u);  // both wait for their registration
}

// ---- the pending receipt on storage ----

TEST_F(PrimeManagerTest, ASaveIsOneCommitOfFiveEntriesAndClearingWritesEmptyTexts) {
    EXPECT_EQ(PrimeManager::LoadReceiptData(), Receipt());
    const auto commits = engine.settings().commitCount();
    const Receipt r("gem_100", "pl", "", "{\"o\":1}", "sig");
    ASSERT_TRUE(PrimeManager::SaveReceiptData(r));
    EXPECT_EQ(engine.settings().commitCount(), commits + 1);
    EXPECT_EQ(storedSlot(), r);
    EXPECT_EQ(stored("receipt"), "");  // the empty text is stored too
    ASSERT_TRUE(PrimeManager::ResetReceiptData());
    EXPECT_EQ(engine.settings().commitCount(), commits + 2);
    EXPECT_EQ(storedSlot(), Receipt("", "", "", "", ""));
    EXPECT_EQ(PrimeManager::LoadReceiptData(), Receipt());
}

TEST_F(PrimeManagerTest, ANewReceiptMovesAnUnregisteredOneToTheBacklogInTheSameCommit) {
    const Receipt a("gem_100", "pa", "", "{\"o\":1}", "sa");
    const Receipt b("gem_500", "pb", "", "{\"o\":2}", "sb");
    ASSERT_TRUE(PrimeManager::SaveReceiptData(a));
    ASSERT_TRUE(PrimeManager::SaveReceiptData(a));  // the same purchase again: nothing moves
    EXPECT_TRUE(ReceiptStore::Backlog().empty());
    const auto commits = engine.settings().commitCount();
    ASSERT_TRUE(PrimeManager::SaveReceiptData(b));
    EXPECT_EQ(engine.settings().commitCount(), commits + 1);
    EXPECT_EQ(storedSlot(), b);
    EXPECT_EQ(ReceiptStore::Backlog(), std::vector<Receipt>{a});
    // Answering a leaves b in place; answering b clears the slot.
    ASSERT_TRUE(ReceiptStore::Answered(a));
    EXPECT_TRUE(ReceiptStore::Backlog().empty());
    EXPECT_EQ(storedSlot(), b);
    ASSERT_TRUE(ReceiptStore::Answered(b));
    EXPECT_FALSE(PrimeManager::LoadReceiptData().HasReceipt());
}

TEST_F(PrimeManagerTest, AFailedSaveReportsFailureAndKeepsTheOldRecordOnStorage) {
    const Receipt a("gem_100", "pa", "", "{\"o\":1}", "sa");
    ASSERT_TRUE(PrimeManager::SaveReceiptData(a));
    backend().failNextCommits(1);
    EXPECT_FALSE(PrimeManager::SaveReceiptData(Receipt("gem_500", "pb", "", "{\"o\":2}", "sb")));
    EXPECT_EQ(storedSlot(), a);
    EXPECT_EQ(stored(ReceiptStore::PREFS_KEY_RECEIPT_BACKLOG), "<absent>");
    // Nobody sees the refused record, and no later save writes it behind
    // the caller's back: it was reported as not kept.
    EXPECT_EQ(PrimeManager::LoadReceiptData(), a);
    EXPECT_TRUE(ReceiptStore::Backlog().empty());
    engine.settings().setString("webv_uid", "device-1");
    ASSERT_TRUE(engine.settings().save());
    EXPECT_EQ(storedSlot(), a);
    EXPECT_EQ(stored(ReceiptStore::PREFS_KEY_RECEIPT_BACKLOG), "<absent>");

    // A store purchase whose receipt cannot be stored is not reported as a
    // success (no consume follows); it stays unconsumed in the store.
    backend().failNextCommits(1);
    adapter->product_id = "gem_100";
    const auto p = FakeStore::makePurchase("gem_100", "pc", 3);
    deliver([p](engine::StoreListener& l) { l.purchaseSucceeded(p); });
    EXPECT_EQ(reports->got, std::vector<std::string>{"failed:6"});
    EXPECT_FALSE(log.errors().empty());
}

// No receipt counts as kept unless it is on storage: with settings kept in
// memory only (the settings file cannot be written this run), or with a disk
// whose commits keep failing, a charged purchase is reported as a failure and
// not consumed, and a recovery that finds it (held only in the cache) does not
// consume it either; the store still owns it for a later run.
TEST_F(PrimeManagerTest, AReceiptOnlyInMemoryIsNeverConsumed) {
    for (const bool memoryOnly : {true, false}) {
        SCOPED_TRACE(memoryOnly ? "settings in memory only" : "commits keep failing");
        engine.setSettings(
            std::make_unique<engine::Settings>(std::make_unique<engine::MemorySettingsBackend>(!memoryOnly)));
        if (!memoryOnly) backend().failNextCommits(100);
        reports->got.clear();
        adapter->product_id = "gem_100";
        const auto p = FakeStore::makePurchase("gem_100", "pc", 3);
        deliver([p](engine::StoreListener& l) { l.purchaseSucceeded(p); });
        EXPECT_EQ(reports->got, std::vector<std::string>{"failed:6"});

        const std::size_t before = state.calls.size();
        adapter->ReceiptRequest();
        deliver([p](engine::StoreListener& l) { l.queryInventorySucceeded({p}, {}); });
        for (std::size_t i = before; i < state.calls.size(); ++i)
            EXPECT_NE(state.calls[i].rfind("consume:", 0), 0u) << state.calls[i];
        EXPECT_EQ(reports->got, (std::vector<std::string>{"failed:6", "failed:4"}));
        adapter->OutcomeHandled();
        adapter->EndRecoveryMode();
        ASSERT_FALSE(adapter->isPrime);
    }
    bool said = false;
    for (const auto& e : log.errors()) said = said || e.find("kept in memory only") != std::string::npos;
    EXPECT_TRUE(said);
}

TEST_F(PrimeManagerTest, AnUnreadableBacklogIsKeptAsideByteForByte) {
    const std::string garbage = "not json \xff\xfe";
    engine.settings().setString(ReceiptStore::PREFS_KEY_RECEIPT_BACKLOG, garbage);
    ASSERT_TRUE(engine.settings().save());
    EXPECT_TRUE(ReceiptStore::Backlog().empty());
    const Receipt r("gem_100", "p", "", "{\"o\":1}", "s");
    ASSERT_TRUE(ReceiptStore::Add({r}));
    EXPECT_EQ(stored(ReceiptStore::PREFS_KEY_RECEIPT_BACKLOG_UNREADABLE), garbage);
    EXPECT_EQ(ReceiptStore::Backlog(), std::vector<Receipt>{r});
    // A record whose text is not UTF-8 cannot be written: nothing changes,
    // and a save over the slot that would need the backlog fails too.
    const Receipt bad("gem_100", "p", "", "{\"o\":\"\xff\"}", "s");
    EXPECT_FALSE(ReceiptStore::Add({bad}));
    ASSERT_TRUE(PrimeManager::SaveReceiptData(bad));
    EXPECT_FALSE(PrimeManager::SaveReceiptData(Receipt("gem_500", "q", "", "{\"o\":2}", "t")));
    EXPECT_EQ(storedSlot(), bad);
    EXPECT_EQ(ReceiptStore::Backlog(), std::vector<Receipt>{r});
}

// A purchase record whose signed data names its order and token.
Receipt signedReceipt(const std::string& order, const std::string& token) {
    return Receipt("gem_100", "pl-" + order, "",
                   R"({"orderId":")" + order + R"(","purchaseToken":")" + token + R"(","purchaseTime":7})",
                   "sig-" + order);
}

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

std::size_t linesWith(const engine::LogCapture& log, std::string_view text) {
    std::size_t n = 0;
    for (const auto& e : log.errors()) n += e.find(text) != std::string::npos;
    return n;
}

// Each stored list of the receipt store, damaged as a faulty disk or a
// hostile file leaves it: the next change keeps the damaged text aside byte
// for byte, says so once, and reading it never crashes (a text nested
// hundreds of thousands of levels deep is unreadable, not a stack overflow).
TEST_F(PrimeManagerTest, ADamagedStoredListIsKeptAsideOnceAndNeverCrashesItsReaders) {
    struct List {
        std::string_view key;
        std::string_view aside;
        std::string_view what;
        std::function<bool()> change;  // a change that writes the list
    };
    const Receipt first = signedReceipt("o-1", "tok-1");
    const Receipt second = signedReceipt("o-2", "tok-2");
    const List lists[] = {
        {ReceiptStore::PREFS_KEY_RECEIPT_BACKLOG, ReceiptStore::PREFS_KEY_RECEIPT_BACKLOG_UNREADABLE, "receipt backlog",
         [&] { return ReceiptStore::Add({second}); }},
        {ReceiptStore::PREFS_KEY_RECEIPT_REFUSED, ReceiptStore::PREFS_KEY_RECEIPT_REFUSED_UNREADABLE,
         "refused receipts", [&] { return ReceiptStore::Refused(second, 5); }},
        {ReceiptStore::PREFS_KEY_ANSWERED_TOKENS, ReceiptStore::PREFS_KEY_ANSWERED_TOKENS_UNREADABLE, "answered tokens",
         [&] { return ReceiptStore::Answered(second, true); }},
    };
    for (const List& list : lists) {
        for (const bool deep : {false, true}) {
            SCOPED_TRACE(std::string(list.key) + (deep ? ", nested 200000 levels" : ", cut by one byte"));
            engine.setSettings(std::make_unique<engine::Settings>(std::make_unique<engine::MemorySettingsBackend>()));
            log.clear();
            // A list as the client writes it, then damaged.
            ASSERT_TRUE(ReceiptStore::Answered(first, true));
            ASSERT_TRUE(ReceiptStore::Refused(first, 5));
            ASSERT_TRUE(ReceiptStore::Add({first}));
            std::string damaged = engine.settings().getString(list.key);
            ASSERT_FALSE(damaged.empty());
            damaged = deep ? nested(200000) : damaged.substr(0, damaged.size() - 1);
            engine.settings().setString(list.key, damaged);
            ASSERT_TRUE(engine.settings().save());

            // The readers.
            (void)ReceiptStore::Backlog();
            (void)ReceiptStore::RefusedOrderIds();
            (void)ReceiptStore::TokenAnswered(first);
            (void)ReceiptStore::Pending();
            EXPECT_TRUE(list.change());
            EXPECT_EQ(stored(list.aside), damaged);
            EXPECT_NE(stored(list.key), damaged);
            EXPECT_EQ(linesWith(log, std::string("the ") + std::string(list.what) + " entry does not read as a list"),
                      1u);
        }
    }
}

// The readers of receipt texts from storage and the wire refuse deep nesting
// before parsing: a deep signed data or shop answer is unreadable, not a
// crash.
TEST_F(PrimeManagerTest, DeeplyNestedJsonIsUnreadableForEveryReader) {
    const std::string deep = nested(200000);
    const std::string deepObject = R"({"purchaseToken":)" + nested(200000) + "}";
    for (const std::string& text : {deep, deepObject}) {
        const Receipt r("gem_100", "pl", "", text, "sig");
        EXPECT_EQ(ReceiptStore::Token(r), "");
        EXPECT_EQ(ReceiptStore::OrderId(r), "");
        EXPECT_FALSE(ReceiptStore::TokenAnswered(r));
        EXPECT_TRUE(ReceiptStore::Refused(r, 5));
        EXPECT_EQ(engine::readJson(text).is_discarded(), true);
    }
    EXPECT_EQ(engine::jsonNestingDepth(nested(3)), 3);
    EXPECT_EQ(engine::jsonNestingDepth(R"(["[[[", {"a":"]]"}])"), 2);
    EXPECT_FALSE(engine::readJson(nested(engine::kMaxJsonDepth)).is_discarded());
}

// The answered tokens only answer "was this token answered?": the list keeps
// a digest of each, and a list an older client wrote with tokens in clear is
// read as digests and rewritten once.
TEST_F(PrimeManagerTest, AnsweredTokensAreKeptAsDigestsAndTheClearFormIsRewrittenOnce) {
    const Receipt r = signedReceipt("o-1", "tok-secret-1");
    ASSERT_TRUE(ReceiptStore::Answered(r, true));
    EXPECT_TRUE(ReceiptStore::TokenAnswered(r));
    EXPECT_EQ(stored(ReceiptStore::PREFS_KEY_ANSWERED_TOKENS).find("tok-secret-1"), std::string::npos);
    EXPECT_NE(stored(ReceiptStore::PREFS_KEY_ANSWERED_TOKENS).find(engine::secretDigest("tok-secret-1")),
              std::string::npos);
    EXPECT_FALSE(ReceiptStore::TokenAnswered(signedReceipt("o-2", "tok-other")));

    engine.settings().setString(ReceiptStore::PREFS_KEY_ANSWERED_TOKENS, R"(["tok-old-1","tok-old-2"])");
    ASSERT_TRUE(engine.settings().save());
    EXPECT_TRUE(ReceiptStore::TokenAnswered(signedReceipt("o-3", "tok-old-2")));
    (void)ReceiptStore::RetryRefused();
    const std::string rewritten = stored(ReceiptStore::PREFS_KEY_ANSWERED_TOKENS);
    EXPECT_EQ(rewritten.find("tok-old"), std::string::npos) << rewritten;
    EXPECT_TRUE(ReceiptStore::TokenAnswered(signedReceipt("o-3", "tok-old-2")));
    EXPECT_TRUE(ReceiptStore::TokenAnswered(signedReceipt("o-4", "tok-old-1")));
    const auto commits = engine.settings().commitCount();
    (void)ReceiptStore::RetryRefused();
    EXPECT_EQ(engine.settings().commitCount(), commits) << "rewritten once";
}

// A refusal is one transaction: on a failing disk it is tried once, with one
// line, and what storage holds stays as it was.
TEST_F(PrimeManagerTest, ARefusalIsOneCommitAndOneLineOnAFailingDisk) {
    const Receipt r = signedReceipt("o-1", "tok-1");
    ASSERT_TRUE(PrimeManager::SaveReceiptData(r));
    log.clear();
    backend().failNextCommits(2);
    EXPECT_FALSE(ReceiptStore::Refused(r, 5));
    EXPECT_EQ(linesWith(log, "is not on storage"), 1u);
    EXPECT_EQ(storedSlot(), r);
    EXPECT_EQ(stored(ReceiptStore::PREFS_KEY_RECEIPT_REFUSED), "<absent>");
}

// A failed save of a new receipt drops only what that save held: a clear an
// earlier failed save left queued still reaches storage with the next save.
TEST_F(PrimeManagerTest, AFailedSaveDropsOnlyItsOwnChangesAndKeepsAnEarlierQueuedClear) {
    const Receipt a("gem_100", "pa", "", "{\"o\":1}", "sa");
    ASSERT_TRUE(PrimeManager::SaveReceiptData(a));
    backend().failNextCommits(1);
    EXPECT_FALSE(PrimeManager::ResetReceiptData());  // the clear stays queued
    EXPECT_EQ(storedSlot(), a);
    backend().failNextCommits(1);
    EXPECT_FALSE(PrimeManager::SaveReceiptData(Receipt("gem_500", "pb", "", "{\"o\":2}", "sb")));
    EXPECT_EQ(storedSlot(), a);
    ASSERT_TRUE(engine.settings().save());
    EXPECT_EQ(storedSlot(), Receipt("", "", "", "", "")) << "the earlier clear went through";
    EXPECT_EQ(stored(ReceiptStore::PREFS_KEY_RECEIPT_BACKLOG), "<absent>") << "the dropped save left nothing";
}

// ---- payments made later ----
//
// A pending answer stores and consumes nothing, recovery inventories leave
// pending purchases alone, a look at the store reports to nobody, and each
// look reads a waited-for payment as completed (purchased, or taken by the
// client) or cancelled (gone, never taken), across restarts.

engine::StorePurchase pendingOf(engine::StorePurchase p) {
    p.purchaseState = engine::StorePurchase::kPending;
    return p;
}

// The adapter's fixture with the pending payments' component beside it.
class PendingPaymentsTest : public PrimeManagerTest {
protected:
    PendingPaymentsTest() {
        data = DataManager::Instance();
        pending = &engine.scene().createObject("PendingPayments").addComponent<PendingPayments>();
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

    DataManager* data = nullptr;
    PendingPayments* pending = nullptr;
};

TEST_F(PendingPaymentsTest, APendingAnswerEndsLikeACancelAndStoresNothing) {
    const auto p = payLater("gem_100", 1);
    EXPECT_EQ(reports->got, std::vector<std::string>{"failed:7"});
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
    EXPECT_EQ(reports->got, std::vector<std::string>{"failed:7"});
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

    // A look while a flow has an outcome to handle: the look neither takes
    // that outcome over nor clears it, so the store stays busy until the
    // flow handled it.
    reports->got.clear();
    adapter->PaymentRequest("gem_500", "pl-2");
    deliver([](engine::StoreListener& l) { l.queryInventoryFailed("down"); });
    EXPECT_EQ(reports->got, std::vector<std::string>{"failed:4"});
    EXPECT_TRUE(adapter->isPrime) << "the failure awaits its flow";
    adapter->WatchRequest({"gem_100"});
    deliver([](engine::StoreListener& l) { l.queryInventorySucceeded({}, {}); });
    EXPECT_EQ(reports->got, std::vector<std::string>{"failed:4"}) << "the look reports to nobody";
    EXPECT_TRUE(adapter->isPrime) << "the flow's outcome still awaits it";
    adapter->OutcomeHandled();
    EXPECT_FALSE(adapter->isPrime);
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
    EXPECT_EQ(pending->Explanation(), "お支払い待ち 1件（Gem 100）。お支払いが済みしだい、ポイントは自動で届きます。");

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

// The looks: one at start, one at each return to the foreground, one every
// kWatchSeconds; each a single inventory of the shop's products, none while
// the store owes an answer or nothing waits.
TEST_F(PendingPaymentsTest, LooksComeAtStartOnReturningAndEveryFewMinutes) {
    payLater("gem_100", 1);
    data->session_id = "session";
    auto looks = [&] {
        return std::count_if(state.calls.begin(), state.calls.end(),
                             [](const std::string& c) { return c == "query:gem_100,"; });
    };
    const auto before = looks();  // the purchase's own inventory
    engine.runFrame();
    EXPECT_EQ(looks(), before + 1) << "the start's look";
    EXPECT_TRUE(adapter->isPrime);
    engine.runFrame();
    EXPECT_EQ(looks(), before + 1) << "none while the store owes the answer";
    deliver([](engine::StoreListener& l) { l.queryInventoryFailed("down"); });

    engine.app().setForeground(false);
    engine.runFrame();
    engine.app().setForeground(true);
    engine.runFrame();
    EXPECT_EQ(looks(), before + 2) << "back in the foreground";
    deliver([](engine::StoreListener& l) { l.queryInventoryFailed("down"); });

    engine.clock().advanceVirtual(PendingPayments::kWatchSeconds - 5);
    engine.runFrame();
    EXPECT_EQ(looks(), before + 2);
    engine.clock().advanceVirtual(6);
    engine.runFrame();
    EXPECT_EQ(looks(), before + 3) << "the timer's";
    EXPECT_EQ(pending->Looks(), 3u);
    EXPECT_EQ(std::count(state.calls.begin(), state.calls.end(), "consume:gem_100"), 0);
    deliver([](engine::StoreListener& l) { l.queryInventoryFailed("down"); });

    // Completed, but no pass took it (this scene has no recovery to run
    // one): the looks go on, so the next one asks for a pass again.
    auto paid = FakeStore::makePurchase("gem_100", "pl", 1);
    pending->Seen({paid}, {});
    EXPECT_TRUE(data->feedback.pendingPayments.empty());
    engine.clock().advanceVirtual(PendingPayments::kWatchSeconds + 1);
    engine.runFrame();
    engine.runFrame();
    EXPECT_EQ(pending->Looks(), 4u);
}

}  // namespace
