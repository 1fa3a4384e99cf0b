// The sandbox store: operations and their events in order, one answer per
// operation and never from inside it, the signed purchase data, ownership
// that outlives the store object, refusals, and the purchase screen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <grp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "engine/Base64.h"

#include "StoreFixture.h"
#include "support/Process.h"
#include "platform/sandbox_store/PurchaseSigning.h"

namespace {

using namespace platform::sandbox_store;
using storetest::StoreTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kSp100 = "quorvel.sp.100";
constexpr const char* kSp500 = "quorvel.sp.500";
constexpr const char* kSp1200 = "quorvel.sp.1200";

TEST_F(StoreTest, APurchaseFromInventoryToConsumeAnswersEachOperationOnceInOrder) {
    auto store = std::make_unique<SandboxStore>(engine, storetest::configIn(storeDir()));
    ASSERT_EQ(store->openError(), "");
    store->setListener(&listener);
    store->init(storetest::sandboxPublicKey());
    store->setAutoVerifySignatures(true);
    // Nothing reaches the listener from inside an operation.
    EXPECT_THAT(listener.events, IsEmpty());
    EXPECT_THAT(deliverAndTake(), ElementsAre("billing_supported"));

    store->queryInventory({kSp100, "QUORVEL.SP.100", "no.such.product", kSp100});
    EXPECT_THAT(listener.events, IsEmpty());
    EXPECT_THAT(deliverAndTake(), ElementsAre("inventory_succeeded"));
    EXPECT_THAT(listener.owned, IsEmpty());
    ASSERT_EQ(listener.products.size(), 1u) << "known products once each, ids compared exactly";
    EXPECT_EQ(listener.products[0].productId, kSp100);
    EXPECT_EQ(listener.products[0].title, "サービスポイント 100");
    EXPECT_EQ(listener.products[0].price, "¥120");

    store->purchaseProduct(kSp100, "payload-1");
    EXPECT_THAT(listener.events, IsEmpty());
    EXPECT_THAT(deliverAndTake(), ElementsAre("purchase_awaiting_verification", "purchase_succeeded quorvel.sp.100"));
    const engine::StorePurchase bought = listener.purchase;
    EXPECT_EQ(bought.developerPayload, "payload-1");
    EXPECT_EQ(listener.purchaseData, bought.originalJson);
    EXPECT_EQ(listener.signature, bought.signature);

    store->queryInventory({kSp500, kSp100});
    EXPECT_THAT(deliverAndTake(), ElementsAre("inventory_succeeded"));
    ASSERT_EQ(listener.owned.size(), 1u);
    EXPECT_EQ(listener.owned[0].purchaseToken, bought.purchaseToken);
    EXPECT_EQ(listener.owned[0].originalJson, bought.originalJson);
    EXPECT_EQ(listener.owned[0].signature, bought.signature);

    store->consumeProduct(kSp100);
    EXPECT_THAT(deliverAndTake(), ElementsAre("consume_succeeded quorvel.sp.100"));
    EXPECT_EQ(listener.purchase.purchaseToken, bought.purchaseToken);
    store->consumeProduct(kSp100);
    EXPECT_THAT(deliverAndTake(), ElementsAre("consume_failed")) << "consuming an unowned product fails";
    store->queryInventory({kSp100});
    deliver();
    EXPECT_THAT(listener.owned, IsEmpty());

    // A second purchase of the same product is a new purchase, written in
    // one durable commit.
    const std::uint64_t commits = store->commits();
    store->purchaseProduct(kSp100, "payload-2");
    deliver();
    EXPECT_NE(listener.purchase.purchaseToken, bought.purchaseToken);
    EXPECT_NE(listener.purchase.orderId, bought.orderId);
    EXPECT_EQ(store->commits(), commits + 1);
}

TEST_F(StoreTest, PurchaseDataIsOneCompactJsonObjectSignedWithTheSandboxKey) {
    auto store = openStore();
    listener.take();
    store->purchaseProduct(kSp500, "p\"ay\\load ✓");
    deliver();
    const engine::StorePurchase& p = listener.purchase;
    const std::string& data = p.originalJson;

    const auto json = nlohmann::ordered_json::parse(data);
    std::vector<std::string> keys;
    for (const auto& [k, v] : json.items()) keys.push_back(k);
    EXPECT_THAT(keys, ElementsAre("orderId", "packageName", "productId", "purchaseTime", "purchaseState",
                                  "developerPayload", "purchaseToken"));
    EXPECT_EQ(json.dump(), data) << "compact: no blanks between members";
    EXPECT_EQ(json["packageName"], "com.example.quorvel");
    EXPECT_EQ(json["productId"], kSp500);
    EXPECT_EQ(json["purchaseState"], 0);
    EXPECT_EQ(json["developerPayload"], "p\"ay\\load ✓");
    EXPECT_EQ(json["purchaseToken"], p.purchaseToken);
    EXPECT_EQ(json["orderId"], p.orderId);
    EXPECT_EQ(json["purchaseTime"], p.purchaseTime);
    const auto nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    EXPECT_NEAR(static_cast<double>(p.purchaseTime), static_cast<double>(nowMs), 60'000.0) << "milliseconds";

    std::string error;
    auto verifier = SignatureVerifier::fromBase64(storetest::sandboxPublicKey(), error);
    ASSERT_TRUE(verifier) << error;
    EXPECT_TRUE(verifier->verify(data, p.signature));
    EXPECT_FALSE(verifier->verify(data + " ", p.signature)) << "over exactly those bytes";
    std::string flipped = data;
    flipped[flipped.find(kSp500)] = 'Q';
    EXPECT_FALSE(verifier->verify(flipped, p.signature));
}

TEST_F(StoreTest, OwnershipOutlivesTheStoreAndOnlyAConsumeEndsIt) {
    std::string token;
    {
        auto store = openStore();
        store->purchaseProduct(kSp100, "kept");
        deliver();
        token = listener.purchase.purchaseToken;
    }
    listener.take();
    auto store = openStore();
    ASSERT_EQ(store->ownedPurchases().size(), 1u);
    EXPECT_EQ(store->ownedPurchases()[0].purchaseToken, token);
    EXPECT_EQ(store->ownedPurchases()[0].developerPayload, "kept");
    store->consumeProduct(kSp100);
    EXPECT_THAT(deliverAndTake(), ElementsAre("billing_supported", "consume_succeeded quorvel.sp.100"));
    store.reset();
    EXPECT_THAT(openStore()->ownedPurchases(), IsEmpty());
}

TEST_F(StoreTest, RefusalsAnswerWithTheirFailureEvents) {
    auto store = openStore();
    listener.take();
    store->purchaseProduct("no.such.product", "x");
    EXPECT_THAT(deliverAndTake(), ElementsAre("purchase_failed 4"));
    store->purchaseProduct(kSp100, "x");
    deliver();
    store->purchaseProduct(kSp100, "again");
    EXPECT_THAT(deliverAndTake(),
                ElementsAre("purchase_awaiting_verification", "purchase_succeeded quorvel.sp.100", "purchase_failed 7"))
        << "a product owned and not consumed cannot be bought again";
    store->purchaseProduct(kSp500, std::string("\xff\xfe", 2));
    EXPECT_THAT(deliverAndTake(), ElementsAre("purchase_failed 5")) << "a payload that is not UTF-8 text";
    EXPECT_EQ(store->ownedPurchases().size(), 1u);

    // After unbind, and before init, every operation fails.
    store->unbind();
    store->queryInventory({kSp100});
    store->purchaseProduct(kSp500, "x");
    store->consumeProduct(kSp100);
    EXPECT_THAT(deliverAndTake(), ElementsAre("inventory_failed", "purchase_failed 3", "consume_failed"));
    EXPECT_EQ(store->ownedPurchases().size(), 1u) << "the failed consume consumed nothing";
}

TEST_F(StoreTest, AKeyThatIsNotAPublicKeyIsBillingNotSupported) {
    for (const std::string& key :
         std::vector<std::string>{"", "not base64!", "QUJD", storetest::sandboxPublicKey().substr(0, 200)}) {
        SCOPED_TRACE(key);
        SandboxStore store(engine, storetest::configIn(storeDir()));
        store.setListener(&listener);
        store.init(key);
        EXPECT_THAT(deliverAndTake(), ElementsAre("billing_not_supported"));
        EXPECT_THAT(listener.error, ::testing::HasSubstr("public key"));
        store.purchaseProduct(kSp100, "x");
        EXPECT_THAT(deliverAndTake(), ElementsAre("purchase_failed 3"));
    }
}

TEST_F(StoreTest, MissingOrDamagedFilesLeaveAStoreThatAnswersWithFailuresAndTouchesNothing) {
    std::filesystem::create_directories(storeDir());
    const std::string garbage(4096, 'x');
    std::ofstream(storeDir() / "store.db", std::ios::binary) << garbage;
    struct Case {
        const char* what;
        SandboxStoreConfig config;
    };
    SandboxStoreConfig badKey = storetest::configIn(temp / "other");
    badKey.signingKeyFile = temp / "missing.pem";
    SandboxStoreConfig badCatalogue = storetest::configIn(temp / "other");
    badCatalogue.catalogueFile = storetest::sandboxFile("store/store-public-key.txt");
    for (const Case& c : {Case{"damaged store file", storetest::configIn(storeDir())}, Case{"no signing key", badKey},
                          Case{"not a catalogue", badCatalogue}}) {
        SCOPED_TRACE(c.what);
        SandboxStore store(engine, c.config);
        EXPECT_NE(store.openError(), "");
        store.setListener(&listener);
        store.init(storetest::sandboxPublicKey());
        store.queryInventory({kSp100});
        store.purchaseProduct(kSp100, "x");
        store.consumeProduct(kSp100);
        EXPECT_THAT(deliverAndTake(),
                    ElementsAre("billing_not_supported", "inventory_failed", "purchase_failed 3", "consume_failed"));
        std::string error;
        EXPECT_FALSE(store.grantOwned(kSp100, "", error));
    }
    EXPECT_EQ(storetest::readFile(storeDir() / "store.db"), garbage) << "a damaged store file is left as it was";
}

// A run of an older client that could only read the store's file left its
// -wal and -shm files with the file's read-only mode. Once the file may be
// written, the store gives them the file's mode again: a consume goes
// through instead of failing at every start.
TEST_F(StoreTest, SideFilesLeftReadOnlyBesideTheStoreFileAreMended) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
    constexpr uid_t kUser = 65534;
    std::filesystem::permissions(temp.path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_read |
                                                  std::filesystem::perms::others_exec);
    {
        auto store = openStore();
        std::string error;
        ASSERT_TRUE(store->grantOwned(kSp100, "p", error)) << error;
    }
    const auto file = storeDir() / "store.db";
    // A connection that ends without closing the file leaves both side files.
    testsupport::Process writer;
    ASSERT_TRUE(writer.fork([&] {
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        return sqlite3_exec(db, "UPDATE purchases SET developer_payload = 'q'", nullptr, nullptr, nullptr);
    }));
    ASSERT_EQ(writer.wait(60), 0);
    for (const char* side : {"-wal", "-shm"}) {
        const std::string path = file.string() + side;
        ASSERT_EQ(chmod(path.c_str(), 0444), 0) << path;
    }
    for (const auto& p : {storeDir(), file, std::filesystem::path(file.string() + "-wal"),
                          std::filesystem::path(file.string() + "-shm")}) {
        ASSERT_EQ(chown(p.c_str(), kUser, kUser), 0) << p;
    }

    testsupport::Process consumer;
    ASSERT_TRUE(consumer.fork([&] {
        if (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0) return 77;
        std::string error;
        auto db = StoreDatabase::open(storeDir(), error);
        engine::StorePurchase consumed;
        return !db ? 2 : db->consume(kSp100, consumed, error) && consumed.developerPayload == "q" ? 0 : 3;
    }));
    const int status = consumer.wait(60);
    ASSERT_NE(status, -1) << "the consuming child still runs";
    ASSERT_LT(status, 128) << "the consuming child ended by signal " << status - 128;
    if (status == 77) GTEST_SKIP() << "cannot take an unprivileged user id";
    EXPECT_EQ(status, 0) << "2: the file did not open, 3: the consume failed";
    EXPECT_THAT(openStore()->ownedPurchases(), IsEmpty());
}

// A key pair of its own, standing for an app built with another key.
std::string otherPublicKey() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    unsigned char* der = nullptr;
    const int len = i2d_PUBKEY(key, &der);
    std::string text =
        engine::base64Encode(std::string_view(reinterpret_cast<char*>(der), static_cast<std::size_t>(len)));
    OPENSSL_free(der);
    EVP_PKEY_free(key);
    return text;
}

TEST_F(StoreTest, WithAnotherKeyAutomaticVerificationFailsThePurchaseThatStaysCharged) {
    const std::string wrongKey = otherPublicKey();
    ASSERT_EQ(wrongKey.size(), 392u);
    SandboxStore store(engine, storetest::configIn(storeDir()));
    store.setListener(&listener);
    store.init(wrongKey);
    store.setAutoVerifySignatures(true);
    store.purchaseProduct(kSp100, "x");
    EXPECT_THAT(deliverAndTake(), ElementsAre("billing_supported", "purchase_failed -1003"));
    EXPECT_THAT(listener.error, ::testing::HasSubstr("does not verify"));
    // The store charged it: it is owned, and the inventory answers it as
    // stored, so the app can consume it and buy the product again.
    ASSERT_EQ(store.ownedPurchases().size(), 1u);
    store.queryInventory({kSp100});
    deliver();
    ASSERT_EQ(listener.owned.size(), 1u);
    EXPECT_EQ(listener.owned[0].purchaseToken, store.ownedPurchases()[0].purchaseToken);
    std::string error;
    auto wrong = SignatureVerifier::fromBase64(wrongKey, error);
    ASSERT_TRUE(wrong);
    EXPECT_FALSE(wrong->verify(listener.owned[0].originalJson, listener.owned[0].signature));
    store.consumeProduct(kSp100);
    store.setAutoVerifySignatures(false);
    store.purchaseProduct(kSp500, "y");
    EXPECT_THAT(deliverAndTake(), ElementsAre("inventory_succeeded", "consume_succeeded quorvel.sp.100",
                                              "purchase_awaiting_verification", "purchase_succeeded quorvel.sp.500"));
}

// Runs SQL on the store's file through a connection of its own.
void execOn(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err != nullptr ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

// Whatever an owned purchase's row holds, the inventory answers it: left
// out, it would block every later purchase of its product as owned for
// good. One error line names those the store cannot vouch for, and why.
TEST_F(StoreTest, AnInventoryAnswersEveryOwnedPurchaseAndNamesThoseThatDoNotRead) {
    struct Case {
        const char* name;
        bool otherKey;    // the app was built with another public key
        const char* sql;  // damage done to the row (none: "")
        const char* why;  // part of the error line (none: nullptr)
    };
    const Case cases[] = {
        {"a purchase as the store signed it", false, "", nullptr},
        {"the app's key is another", true, "", "does not verify with the app's public key"},
        {"purchase data edited", false, "UPDATE purchases SET purchase_data = replace(purchase_data, 'SBX', 'XBS')",
         "does not verify with the app's public key"},
        {"signature damaged", false, "UPDATE purchases SET signature = 'AAAA'",
         "does not verify with the app's public key"},
        {"purchase data not JSON", false, "UPDATE purchases SET purchase_data = '{not json'", "not a JSON object"},
        {"purchase data of another purchase", false,
         "UPDATE purchases SET purchase_data = replace(purchase_data, 'quorvel.sp.100', 'quorvel.sp.500')",
         "names another purchase"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = temp / ("case" + std::to_string(n++));
        SandboxStore store(engine, storetest::configIn(dir));
        store.setListener(&listener);
        store.init(c.otherKey ? otherPublicKey() : storetest::sandboxPublicKey());
        store.setAutoVerifySignatures(true);
        std::string error;
        ASSERT_TRUE(store.grantOwned(kSp100, "p", error)) << error;
        if (*c.sql != '\0') execOn(dir / "store.db", c.sql);
        const std::vector<engine::StorePurchase> stored = store.ownedPurchases();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_THAT(deliverAndTake(), ElementsAre("billing_supported"));

        engine::LogCapture log;
        store.queryInventory({kSp100, kSp500});
        EXPECT_THAT(deliverAndTake(), ElementsAre("inventory_succeeded"));
        ASSERT_EQ(listener.owned.size(), 1u);
        EXPECT_EQ(listener.owned[0].purchaseToken, stored[0].purchaseToken);
        EXPECT_EQ(listener.owned[0].originalJson, stored[0].originalJson);
        EXPECT_EQ(listener.owned[0].signature, stored[0].signature);
        if (c.why == nullptr) {
            EXPECT_THAT(log.errors(), IsEmpty());
        } else {
            ASSERT_EQ(log.errors().size(), 1u);
            EXPECT_THAT(log.errors()[0], ::testing::HasSubstr(kSp100));
            EXPECT_THAT(log.errors()[0], ::testing::HasSubstr(c.why));
        }

        // The app consumes what the inventory gave it; the product can be
        // bought again.
        store.consumeProduct(kSp100);
        store.setAutoVerifySignatures(false);
        store.purchaseProduct(kSp100, "again");
        EXPECT_THAT(deliverAndTake(), ElementsAre("consume_succeeded quorvel.sp.100", "purchase_awaiting_verification",
                                                  "purchase_succeeded quorvel.sp.100"));
    }
}

TEST(SignatureVerifier, RejectsWhatIsNotThisKeysSignatureOverTheseBytes) {
    std::string error;
    auto signer = PurchaseSigner::fromPemFile(storetest::sandboxFile("store/store-private-key.pem"), error);
    ASSERT_TRUE(signer) << error;
    EXPECT_EQ(signer->publicKeyText(), storetest::sandboxPublicKey()) << "the committed halves belong together";
    auto verifier = SignatureVerifier::fromBase64(storetest::sandboxPublicKey(), error);
    ASSERT_TRUE(verifier) << error;
    const std::string data = R"({"orderId":"SBX.1"})";
    const std::string sig = signer->sign(data);
    EXPECT_TRUE(verifier->verify(data, sig));
    std::string flipped = sig;
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    for (const std::string& bad : {std::string(), std::string("!!!!"), flipped, sig.substr(0, 100)}) {
        EXPECT_FALSE(verifier->verify(data, bad)) << bad;
    }
    EXPECT_FALSE(PurchaseSigner::fromPem("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", error));
}

// A purchase screen that is answered by the test, later.
class HeldScreen : public PurchaseScreen {
public:
    struct State {
        std::vector<engine::StoreProduct> shown;
        std::function<void(PurchaseChoice)> answer;
    };
    explicit HeldScreen(std::shared_ptr<State> s) : state_(std::move(s)) {}
    void show(const CatalogueProduct& product, std::function<void(PurchaseChoice)> answer) override {
        state_->shown.push_back(productDetails(product));
        state_->answer = std::move(answer);
    }

private:
    std::shared_ptr<State> state_;
};

TEST_F(StoreTest, ThePurchaseScreenAnswersLaterAndScriptedAnswersComeFirst) {
    auto screen = std::make_shared<HeldScreen::State>();
    auto store = openStore(std::make_unique<HeldScreen>(screen));
    listener.take();
    store->purchaseProduct(kSp1200, "x");
    ASSERT_EQ(screen->shown.size(), 1u);
    EXPECT_EQ(screen->shown[0].title, "サービスポイント 1200");
    EXPECT_EQ(screen->shown[0].price, "¥1,200");
    EXPECT_THAT(deliverAndTake(), IsEmpty()) << "no answer while the screen is up";
    store->purchaseProduct(kSp100, "y");
    EXPECT_THAT(deliverAndTake(), ElementsAre("purchase_failed 6")) << "one purchase screen at a time";
    screen->answer(PurchaseChoice::cancel());
    EXPECT_THAT(deliverAndTake(), ElementsAre("purchase_failed 1"));

    // A scripted answer is used instead of the screen.
    store->scriptPurchase(PurchaseChoice::approve());
    store->purchaseProduct(kSp100, "z");
    EXPECT_EQ(screen->shown.size(), 1u);
    EXPECT_THAT(deliverAndTake(), ElementsAre("purchase_awaiting_verification", "purchase_succeeded quorvel.sp.100"));

    // A screen answered after its store went answers nothing.
    store->purchaseProduct(kSp1200, "w");
    auto late = screen->answer;
    store.reset();
    late(PurchaseChoice::approve());
    EXPECT_THAT(deliverAndTake(), IsEmpty());
}

TEST_F(StoreTest, ScriptedAnswers) {
    struct Case {
        const char* name;
        std::function<void(SandboxStore&)> script;
        std::function<void(SandboxStore&)> operation;
        std::vector<std::string> events;
        bool once = true;  // the next operation of the kind answers otherwise
    };
    const auto buy = [](SandboxStore& s) { s.purchaseProduct("quorvel.sp.100", "p"); };
    const std::vector<Case> cases = {
        {"approve",
         [](SandboxStore& s) { s.scriptPurchase(PurchaseChoice::approve()); },
         buy,
         {"purchase_awaiting_verification", "purchase_succeeded quorvel.sp.100"}},
        {"cancel", [](SandboxStore& s) { s.scriptPurchase(PurchaseChoice::cancel()); }, buy, {"purchase_failed 1"}},
        {"fail with a code",
         [](SandboxStore& s) { s.scriptPurchase(PurchaseChoice::fail(6)); },
         buy,
         {"purchase_failed 6"}},
        {"inventory fails",
         [](SandboxStore& s) { s.failNextInventory(); },
         [](SandboxStore& s) { s.queryInventory({"quorvel.sp.100"}); },
         {"inventory_failed"}},
        {"consume fails",
         [](SandboxStore& s) {
             std::string e;
             ASSERT_TRUE(s.grantOwned("quorvel.sp.100", "old", e)) << e;
             s.failNextConsume();
         },
         [](SandboxStore& s) { s.consumeProduct("quorvel.sp.100"); },
         {"consume_failed"}},
        {"owned already",
         [](SandboxStore& s) {
             std::string e;
             ASSERT_TRUE(s.grantOwned("quorvel.sp.100", "old", e)) << e;
             ASSERT_TRUE(s.grantOwned("quorvel.sp.100", "twice", e)) << e;
         },
         [](SandboxStore& s) { s.queryInventory({"quorvel.sp.100"}); },
         {"inventory_succeeded"},
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = openStore(nullptr, temp / ("case" + std::to_string(n++)));
        listener.take();
        c.script(*store);
        c.operation(*store);
        EXPECT_EQ(deliverAndTake(), c.events);
        EXPECT_THAT(store->pendingScript(), IsEmpty()) << "each scripted answer is used once";
        // The next operation of the kind gets the default answer again.
        if (c.once) {
            c.operation(*store);
            deliver();
            EXPECT_NE(listener.take(), c.events);
        }
    }
    // "owned already" granted one purchase with the first payload.
    auto store = openStore(nullptr, temp / "case5");
    ASSERT_EQ(store->ownedPurchases().size(), 1u);
    EXPECT_EQ(store->ownedPurchases()[0].developerPayload, "old");
    std::string error;
    EXPECT_FALSE(store->grantOwned("no.such.product", "", error));
}

TEST_F(StoreTest, ADelayedAnswerComesAfterItsFramesOrSeconds) {
    auto store = openStore();
    listener.take();
    store->delayNextAnswer({AnswerDelay::Unit::Frames, 3});
    store->queryInventory({kSp100});
    store->consumeProduct(kSp100);  // not delayed: answered first
    std::vector<std::uint64_t> deliveredAt;
    for (int i = 0; i < 6; ++i) {
        engine.runFrame();
        for (const auto& ev : listener.take())
            deliveredAt.push_back(engine.clock().frameCount() * 100 + (ev[0] == 'i'));
    }
    // Frame numbers when each event was seen (x100), 1 marking the inventory.
    EXPECT_THAT(deliveredAt, ElementsAre(100, 401));

    store->delayNextAnswer({AnswerDelay::Unit::Seconds, 0.5});
    store->queryInventory({kSp100});
    EXPECT_EQ(store->pendingScript(), std::vector<std::string>{});
    int frames = 0;
    while (listener.events.empty() && frames < 100) {
        engine.runFrame();
        ++frames;
    }
    EXPECT_GE(frames, 30) << "half a second at 60 frames per second";
    EXPECT_LE(frames, 32);
}

TEST_F(StoreTest, TraceHasEveryOperationAndEventWithSecretsMasked) {
    auto store = openStore();
    store->purchaseProduct(kSp100, "secret-payload");
    deliver();
    std::string all;
    for (const auto& l : traceLines) all += l + "\n";
    EXPECT_THAT(all, ::testing::HasSubstr(R"("event":"store_call","operation":"init")"));
    EXPECT_THAT(all, ::testing::HasSubstr(R"("event":"store_call","operation":"set_auto_verify","on":true)"));
    EXPECT_THAT(all, ::testing::HasSubstr(R"("event":"store_event","name":"billing_supported")"));
    EXPECT_THAT(
        all,
        ::testing::HasSubstr(
            R"("event":"store_call","operation":"purchase","product_id":"quorvel.sp.100","developer_payload":"<14 bytes>")"));
    EXPECT_THAT(all,
                ::testing::HasSubstr(R"("event":"store_screen","product_id":"quorvel.sp.100","choice":"approve")"));
    EXPECT_THAT(all, ::testing::HasSubstr(R"("event":"store_event","name":"purchase_awaiting_verification")"));
    EXPECT_THAT(all, ::testing::HasSubstr(
                         R"("event":"store_event","name":"purchase_succeeded","product_id":"quorvel.sp.100")"));
    for (const std::string& secret :
         {std::string("secret-payload"), listener.purchase.purchaseToken, listener.purchase.signature.substr(0, 40)}) {
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
    }
}

// A store file whose purchases table has another shape is checked at start:
// a column the store does not write that needs a value would refuse the
// record of a charged purchase, so such a file is refused, left as it is,
// with the reason; columns that cannot refuse a row are accepted.
TEST_F(StoreTest, AStoreFileOfAnotherTableShapeIsRefusedAtStart) {
    const struct {
        const char* extra;
        bool opens;
    } cases[] = {
        {"note TEXT NOT NULL", false},
        {"note TEXT", true},
        {"note TEXT NOT NULL DEFAULT ''", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        testsupport::TempDir d;
        const std::filesystem::path file = d.path() / "store.db";
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        const std::string sql =
            std::string(
                "CREATE TABLE purchases (purchase_token TEXT PRIMARY KEY NOT NULL, order_id TEXT NOT NULL "
                "UNIQUE, package_name TEXT NOT NULL, product_id TEXT NOT NULL, purchase_time INTEGER NOT "
                "NULL, developer_payload TEXT NOT NULL, purchase_data TEXT NOT NULL, signature TEXT NOT "
                "NULL, consumed_time INTEGER, ") +
            c.extra + ")";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        const auto size = std::filesystem::file_size(file);
        std::string error;
        auto store = StoreDatabase::open(d.path(), error);
        EXPECT_EQ(store != nullptr, c.opens) << error;
        if (!c.opens) {
            EXPECT_NE(error.find("wrong shape"), std::string::npos) << error;
            EXPECT_NE(error.find("\"note\""), std::string::npos) << error;
            EXPECT_EQ(std::filesystem::file_size(file), size) << "left as it is";
        }
    }
}

}  // namespace
