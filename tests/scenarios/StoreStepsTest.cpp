// Scenario steps that say what the store does next, the store's snapshot
// section, and ownership that outlives a run of the headless client.
#include <gmock/gmock.h>

#include <sstream>

#include "app/common/Scenario.h"
#include "app/common/Startup.h"
#include "platform/sandbox_store/SandboxStore.h"
#include "support/ClientFixture.h"
#include "support/TempDir.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(StoreStepFormat, LinesAndTheirErrors) {
    app::Scenario s;
    std::string error;
    ASSERT_TRUE(
        app::parseScenario("store approve\nstore cancel\nstore fail -1005\nstore inventory_fail\n"
                           "store consume_fail\nstore delay 3 frames\nstore delay 0.25 seconds\n"
                           "store own quorvel.sp.100\nstore own quorvel.sp.500 PAY:1\n",
                           "s.scn", s, error))
        << error;
    ASSERT_EQ(s.steps.size(), 9u);
    EXPECT_EQ(s.steps[2].text, "fail");
    EXPECT_EQ(s.steps[2].code, -1005);
    EXPECT_TRUE(s.steps[5].delayInFrames);
    EXPECT_EQ(s.steps[5].count, 3u);
    EXPECT_FALSE(s.steps[6].delayInFrames);
    EXPECT_EQ(s.steps[6].seconds, 0.25);
    EXPECT_EQ(s.steps[7].product, "quorvel.sp.100");
    EXPECT_EQ(s.steps[7].payload, "");
    EXPECT_EQ(s.steps[8].payload, "PAY:1");

    const std::pair<const char*, const char*> bad[] = {
        {"store", "s.scn:1: usage: store approve|cancel|fail CODE"},
        {"store buy", "s.scn:1: unknown store answer \"buy\""},
        {"store approve now", "s.scn:1: usage:"},
        {"store fail", "s.scn:1: usage: store fail CODE"},
        {"store fail six", "s.scn:1: the response code must be a whole number"},
        {"store delay 3", "s.scn:1: usage: store delay N frames|seconds"},
        {"store delay 3 minutes", "s.scn:1: the delay is in frames or seconds"},
        {"store delay -1 seconds", "s.scn:1: seconds must be"},
        {"store own", "s.scn:1: usage: store own PRODUCT [PAYLOAD]"},
    };
    for (const auto& [text, expected] : bad) {
        EXPECT_FALSE(app::parseScenario(text, "s.scn", s, error)) << text;
        EXPECT_EQ(error.rfind(expected, 0), 0u) << "got: " << error;
    }
}

class StoreSteps : public testsupport::ClientTest {
protected:
    void installStore(engine::Platform platform) {
        app::Options o;
        o.dataDir = data.path();
        o.platform = platform;
        app::installStore(engine, o);
        engine.store()->setListener(&listener);
        engine.store()->init(o.build.publicKey);
        engine.store()->setAutoVerifySignatures(true);
    }
    bool play(const std::string& text, std::string& out, std::string& error) {
        app::Scenario s;
        if (!app::parseScenario(text, "s.scn", s, error)) return false;
        std::ostringstream o;
        const bool ok = app::runScenario(s, *host, o, error);
        out = o.str();
        return ok;
    }
    std::vector<std::string> events() {
        frames(1);
        return std::exchange(seen, {});
    }

    struct Listener : engine::StoreListener {
        std::vector<std::string>* out;
        explicit Listener(std::vector<std::string>* o) : out(o) {}
        void billingSupported() override { out->push_back("billing_supported"); }
        void billingNotSupported(const std::string&) override { out->push_back("billing_not_supported"); }
        void queryInventorySucceeded(const std::vector<engine::StorePurchase>& owned,
                                     const std::vector<engine::StoreProduct>&) override {
            out->push_back("inventory_succeeded " + std::to_string(owned.size()));
        }
        void queryInventoryFailed(const std::string&) override { out->push_back("inventory_failed"); }
        void purchaseCompleteAwaitingVerification(const std::string&, const std::string&) override {}
        void purchaseSucceeded(const engine::StorePurchase& p) override {
            out->push_back("purchase_succeeded " + p.productId);
        }
        void purchaseFailed(const std::string&, int code) override {
            out->push_back("purchase_failed " + std::to_string(code));
        }
        void consumePurchaseSucceeded(const engine::StorePurchase&) override { out->push_back("consume_succeeded"); }
        void consumePurchaseFailed(const std::string&) override { out->push_back("consume_failed"); }
    };

    testsupport::TempDir data;
    std::vector<std::string> seen;
    Listener listener{&seen};
};

TEST_F(StoreSteps, EachScriptedAnswerDecidesTheNextOperationOfItsKind) {
    installStore(engine::Platform::Android);
    EXPECT_THAT(events(), ElementsAre("billing_supported"));
    std::string out, error;
    ASSERT_TRUE(
        play("store cancel\nstore fail 6\nstore approve\nstore inventory_fail\nstore consume_fail\n"
             "store own quorvel.sp.500 PAYLOAD-500\nsnapshot scripted",
             out, error))
        << error;
    EXPECT_THAT(out, HasSubstr(R"(script=["cancel","fail 6","approve","inventory_fail","consume_fail"])"));
    EXPECT_THAT(out, HasSubstr(R"("product_id":"quorvel.sp.500")"));
    EXPECT_THAT(out, HasSubstr(R"x("developer_payload":"<11 bytes>")x"));
    EXPECT_THAT(out, HasSubstr(R"x("purchase_token":"<64 bytes>")x"));
    EXPECT_THAT(out, ::testing::Not(HasSubstr("PAYLOAD-500")));

    engine::StoreBilling& store = *engine.store();
    for (int i = 0; i < 4; ++i) store.purchaseProduct("quorvel.sp.100", "p");
    store.queryInventory({"quorvel.sp.100", "quorvel.sp.500"});
    store.queryInventory({"quorvel.sp.100", "quorvel.sp.500"});
    store.consumeProduct("quorvel.sp.500");
    store.consumeProduct("quorvel.sp.500");
    EXPECT_THAT(events(), ElementsAre("purchase_failed 1", "purchase_failed 6", "purchase_succeeded quorvel.sp.100",
                                      "purchase_failed 7", "inventory_failed", "inventory_succeeded 2",
                                      "consume_failed", "consume_succeeded"));

    // Unscripted, the headless store approves.
    store.purchaseProduct("quorvel.sp.1200", "p");
    EXPECT_THAT(events(), ElementsAre("purchase_succeeded quorvel.sp.1200"));
}

TEST_F(StoreSteps, ADelayHoldsTheNextAnswerBackForItsFrames) {
    installStore(engine::Platform::Android);
    events();
    std::string out, error;
    ASSERT_TRUE(play("store delay 5 frames", out, error)) << error;
    engine.store()->queryInventory({"quorvel.sp.100"});
    int frames = 0;
    while (seen.empty() && frames < 20) {
        this->frames(1);
        ++frames;
    }
    EXPECT_EQ(frames, 6) << "five frames after the one it would have come in";
}

TEST_F(StoreSteps, WithoutBillingStoreStepsCannotRunAndTheSnapshotSaysSo) {
    installStore(engine::Platform::IPhone);
    EXPECT_THAT(events(), ElementsAre("billing_not_supported"));
    std::string out, error;
    ASSERT_TRUE(play("snapshot", out, error)) << error;
    EXPECT_THAT(out, HasSubstr(R"(store: billing="not supported")"));
    EXPECT_FALSE(play("frames 1\nstore approve", out, error));
    EXPECT_THAT(error, HasSubstr("s.scn:2: store steps need the sandbox store"));
    EXPECT_FALSE(play("store own no.such.product", out, error)) << "no sandbox store here either";

    installStore(engine::Platform::Android);
    EXPECT_FALSE(play("store own no.such.product", out, error));
    EXPECT_THAT(error, HasSubstr("s.scn:1: no product \"no.such.product\""));
}

}  // namespace
