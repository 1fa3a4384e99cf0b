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
using ::testing::Not;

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
    // The answer's word goes to `text` and its number to `code`; a response code may be negative,
    // unlike a delay.
    EXPECT_EQ(s.steps[2].text, "fail");
    EXPECT_EQ(s.steps[2].code, -1005);
    // This flag says which field holds the delay: `count` for frames, `seconds` for seconds.
    EXPECT_TRUE(s.steps[5].delayInFrames);
    EXPECT_EQ(s.steps[5].count, 3u);
    EXPECT_FALSE(s.steps[6].delayInFrames);
    EXPECT_EQ(s.steps[6].seconds, 0.25);
    EXPECT_EQ(s.steps[7].product, "quorvel.sp.100");
    // The payload is optional, and leaving it out gives an empty text, not an error.
    EXPECT_EQ(s.steps[7].payload, "");
    EXPECT_EQ(s.steps[8].payload, "PAY:1");

    // Expected beginnings of the errors. A pay_later time needs its outcome beside it, so "store
    // pay_later 30" is a usage error, while 0 seconds has the right form and fails on its range.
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
        {"store pay_later 30", "s.scn:1: usage: store pay_later [SECONDS complete|cancel]"},
        {"store pay_later 0 complete", "s.scn:1: seconds must be a number above 0"},
        {"store pay_later 5 maybe", "s.scn:1: a pending payment settles as complete or cancel, not \"maybe\""},
        {"store settle quorvel.sp.100", "s.scn:1: usage: store settle PRODUCT complete|cancel"},
        {"store settle quorvel.sp.100 paid", "s.scn:1: a pending payment settles as complete or cancel"},
        {"store own_pending", "s.scn:1: usage: store own_pending PRODUCT [PAYLOAD]"},
        {"app", "s.scn:1: usage: app background|foreground"},
        {"app away", "s.scn:1: the app goes to the background or the foreground, not \"away\""},
    };
    for (const auto& [text, expected] : bad) {
        // `s` and `error` are shared by all the cases, so each failure has to replace the error of
        // the one before to match its own text.
        EXPECT_FALSE(app::parseScenario(text, "s.scn", s, error)) << text;
        EXPECT_EQ(error.rfind(expected, 0), 0u) << "got: " << error;
    }
}

// Puts the sandbox store behind the headless client and records what it tells its listener. Tests
// queue answers with play(), call the store directly, then run frames through events() to collect
// the reports as short strings.
class StoreSteps : public testsupport::ClientTest {
protected:
    // Can be called again in a test to replace the store with another platform's.
    void installStore(engine::Platform platform) {
        app::Options o;
        o.dataDir = data.path();
        o.platform = platform;
        app::installStore(engine, o);
        // The listener comes before init, because init's own answer, billing supported or not, is
        // the first event the tests expect.
        engine.store()->setListener(&listener);
        engine.store()->init(o.build.publicKey);
        engine.store()->setAutoVerifySignatures(true);
    }
    // On a parse error `out` keeps its old content; once the run starts, `out` gets whatever was
    // printed, even if a step fails.
    bool play(const std::string& text, std::string& out, std::string& error) {
        app::Scenario s;
        if (!app::parseScenario(text, "s.scn", s, error)) return false;
        std::ostringstream o;
        const bool ok = app::runScenario(s, *host, o, error);
        out = o.str();
        return ok;
    }
    // Answers come with a frame and not inside the call that asks, so one frame runs first. The
    // list is emptied as it is returned, which means each call sees only what is new.
    std::vector<std::string> events() {
        frames(1);
        return std::exchange(seen, {});
    }

    // Turns each report into one string, so a test can compare order and content together.
    // Inventories are cut down to the number of purchases owned, and a purchase's state is not
    // recorded.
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
        // Left out on purpose of the record: a purchase then gives a single entry, its success or
        // its failure.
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
    // Holds a pointer to `seen`, so `seen` has to be declared before it.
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
    // The snapshot lists the queued answers in the order written, whatever kind of operation each
    // is for.
    EXPECT_THAT(out, HasSubstr(R"(script=["cancel","fail 6","approve","inventory_fail","consume_fail"])"));
    EXPECT_THAT(out, HasSubstr(R"("product_id":"quorvel.sp.500")"));
    // "PAYLOAD-500" is 11 bytes; payload and token are shown by length only, while the product id
    // stays readable.
    EXPECT_THAT(out, HasSubstr(R"x("developer_payload":"<11 bytes>")x"));
    EXPECT_THAT(out, HasSubstr(R"x("purchase_token":"<64 bytes>")x"));
    EXPECT_THAT(out, ::testing::Not(HasSubstr("PAYLOAD-500")));

    engine::StoreBilling& store = *engine.store();
    // The first three purchases take cancel, fail 6 and approve in turn. No purchase answer is
    // left for the fourth, but it fails with 7 because the third left the product owned.
    for (int i = 0; i < 4; ++i) store.purchaseProduct("quorvel.sp.100", "p");
    // The first inventory takes the scripted failure. The second finds two purchases: the one
    // given by "store own" and the one approved above.
    store.queryInventory({"quorvel.sp.100", "quorvel.sp.500"});
    store.queryInventory({"quorvel.sp.100", "quorvel.sp.500"});
    // The scripted failure leaves the product owned, which is why the second consume can succeed.
    store.consumeProduct("quorvel.sp.500");
    store.consumeProduct("quorvel.sp.500");
    // All eight answers arrive in one frame, in the order the operations were asked.
    EXPECT_THAT(events(), ElementsAre("purchase_failed 1", "purchase_failed 6", "purchase_succeeded quorvel.sp.100",
                                      "purchase_failed 7", "inventory_failed", "inventory_succeeded 2",
                                      "consume_failed", "consume_succeeded"));

    // Unscripted, the headless store approves.
    store.purchaseProduct("quorvel.sp.1200", "p");
    EXPECT_THAT(events(), ElementsAre("purchase_succeeded quorvel.sp.1200"));
}

// Pay later: a pending purchase the product's next purchase cannot pass,
// settled by its own time or by the settle step; the snapshot says which.
TEST_F(StoreSteps, PayLaterLeavesAPendingPurchaseThatSettlesByTimeOrByTheStep) {
    installStore(engine::Platform::Android);
    // Takes the billing report out of the list, so that later checks see purchases only.
    events();
    std::string out, error;
    ASSERT_TRUE(play("store pay_later 10 cancel\nstore pay_later\nsnapshot", out, error)) << error;
    EXPECT_THAT(out, HasSubstr(R"(script=["pay_later 10 cancel","pay_later"])"));
    engine::StoreBilling& store = *engine.store();
    // The first purchase takes "pay_later 10 cancel" and the second the plain pay_later. The third
    // asks for the product that is already pending and is refused with 7.
    store.purchaseProduct("quorvel.sp.100", "p");
    store.purchaseProduct("quorvel.sp.500", "q");
    store.purchaseProduct("quorvel.sp.500", "r");
    // The listener hears of a pending purchase as a success, so only the purchase's state, read
    // from the snapshot below, tells it from a paid one.
    EXPECT_THAT(events(), ElementsAre("purchase_succeeded quorvel.sp.100", "purchase_succeeded quorvel.sp.500",
                                      "purchase_failed 7"));
    ASSERT_TRUE(play("snapshot", out, error)) << error;
    EXPECT_THAT(out, HasSubstr(R"("state":"pending")"));
    // Ten seconds on (virtual): the first is cancelled; the second waits
    // for the step.
    ASSERT_TRUE(play("seconds 11\nstore settle quorvel.sp.500 complete\nsnapshot", out, error)) << error;
    // Eleven seconds pass the ten of the first purchase, and its cancellation removes it from the
    // store altogether.
    EXPECT_THAT(out, Not(HasSubstr("quorvel.sp.100")));
    // Settled as complete, the second purchase stays owned and merely loses its pending state.
    EXPECT_THAT(out, HasSubstr(R"("product_id":"quorvel.sp.500")"));
    EXPECT_THAT(out, Not(HasSubstr(R"("state":"pending")")));
    // Settling works once: the purchase is still owned, but no longer pending, so the same step
    // now fails.
    EXPECT_FALSE(play("store settle quorvel.sp.500 complete", out, error)) << "nothing pending any more";
    EXPECT_THAT(error, HasSubstr("no pending purchase"));
}

TEST_F(StoreSteps, ADelayHoldsTheNextAnswerBackForItsFrames) {
    installStore(engine::Platform::Android);
    events();
    std::string out, error;
    ASSERT_TRUE(play("store delay 5 frames", out, error)) << error;
    engine.store()->queryInventory({"quorvel.sp.100"});
    // This local hides the fixture's frames(), hence the this-> in the loop.
    int frames = 0;
    // The limit of 20 turns an answer that never comes into a failed check instead of an endless
    // loop.
    while (seen.empty() && frames < 20) {
        this->frames(1);
        ++frames;
    }
    EXPECT_EQ(frames, 6) << "five frames after the one it would have come in";
}

// Delays queue like every scripted answer: the first for the next operation,
// the second for the one after it.
TEST_F(StoreSteps, DelaysQueueOnePerOperationInTheOrderWritten) {
    installStore(engine::Platform::Android);
    events();
    std::string out, error;
    ASSERT_TRUE(play("store delay 3 frames\nstore delay 6 frames\nsnapshot", out, error)) << error;
    EXPECT_THAT(out, HasSubstr(R"(script=["delay 3 frames","delay 6 frames"])"));
    // Takes the first delay: due in frame 1, it arrives in frame 1 + 3 = 4. The purchase after it
    // takes the second and arrives in frame 1 + 6 = 7.
    engine.store()->queryInventory({"quorvel.sp.100"});
    engine.store()->purchaseProduct("quorvel.sp.100", "p");
    // Arrives first although asked last, so a delayed answer does not hold back those behind it.
    // It fails because nothing is owned.
    engine.store()->consumeProduct("quorvel.sp.500");  // no delay left to hold it back
    std::vector<std::string> arrivals;
    // Ends as soon as three events are in, or after ten frames, which is beyond the last expected
    // arrival in frame 7.
    for (int frame = 1; frame <= 10 && arrivals.size() < 3; ++frame) {
        this->frames(1);
        for (const std::string& ev : std::exchange(seen, {})) arrivals.push_back(std::to_string(frame) + " " + ev);
    }
    EXPECT_THAT(arrivals,
                ElementsAre("1 consume_failed", "4 inventory_succeeded 0", "7 purchase_succeeded quorvel.sp.100"));
}

// The screen's approval is traced once the store has saved the charge, so
// a crash right after that line leaves the purchase owned; a cancel or a
// failure charges nothing.
TEST_F(StoreSteps, AnApprovalIsTracedOnceTheChargeIsSaved) {
    installStore(engine::Platform::Android);
    events();
    // ownedPurchases() is called on the sandbox store's own type; the cast to a reference throws
    // if another store is installed, which fails the test at once.
    auto& store = dynamic_cast<platform::sandbox_store::SandboxStore&>(*engine.store());
    std::vector<std::string> atScreen;
    // The sink runs while the line is being traced, so the owned list it reads is the store's
    // state at that very moment, not after the purchase has finished.
    engine.trace().setSink([&](const std::string& line) {
        if (line.find("\"event\":\"store_screen\"") == std::string::npos) return;
        std::string owned;
        // Each id brings its own leading space, which gives entries such as "approve:
        // quorvel.sp.100".
        for (const auto& p : store.ownedPurchases()) owned += " " + p.productId;
        atScreen.push_back(engine::TraceFields::parse(line)["choice"].get<std::string>() + ":" + owned);
    });
    std::string out, error;
    ASSERT_TRUE(play("store approve\nstore cancel\nstore fail 6", out, error)) << error;
    store.purchaseProduct("quorvel.sp.100", "p");
    store.purchaseProduct("quorvel.sp.500", "p");
    store.purchaseProduct("quorvel.sp.500", "p");
    store.purchaseProduct("quorvel.sp.1200", "p");  // unscripted: approved
    // No frame has run since the purchases, so the screen's choice is traced within the purchase
    // call; only the report to the listener waits for a frame. The cancelled and failed tries for
    // quorvel.sp.500 leave the list as it was.
    EXPECT_THAT(atScreen, ElementsAre("approve: quorvel.sp.100", "cancel: quorvel.sp.100", "fail: quorvel.sp.100",
                                      "approve: quorvel.sp.100 quorvel.sp.1200"));
}

// A word a store step's error quotes is short and printable, as in every
// other step's error.
TEST_F(StoreSteps, StoreStepErrorsQuoteTheWordShortAndEscaped) {
    // The product is looked up in the installed store, so the test needs one before these errors
    // can appear.
    installStore(engine::Platform::Android);
    events();
    const struct {
        std::string line;
        std::string error;
    } cases[] = {
        {"store own " + std::string(10 << 20, 'q'),
         "s.scn:1: no product \"" + std::string(40, 'q') + "\"... (10485760 bytes) in the store"},
        {"store own q\x1b]0;pwned\x07\x1b[2J\x7f",
         "s.scn:1: no product \"q\\x1b]0;pwned\\x07\\x1b[2J\\x7f\" in the store"},
    };
    for (const auto& c : cases) {
        std::string out, error;
        EXPECT_FALSE(play(c.line, out, error));
        // Compares the whole message, not just its beginning, so nothing may follow the quoted
        // word but the fixed ending. Only 200 bytes are printed on a failure, as the first word is
        // 10 MB.
        EXPECT_EQ(error, c.error) << error.substr(0, 200);
    }
}

TEST_F(StoreSteps, WithoutBillingStoreStepsCannotRunAndTheSnapshotSaysSo) {
    installStore(engine::Platform::IPhone);
    EXPECT_THAT(events(), ElementsAre("billing_not_supported"));
    std::string out, error;
    // A snapshot is not a store step, so it runs without billing and reports that state.
    ASSERT_TRUE(play("snapshot", out, error)) << error;
    EXPECT_THAT(out, HasSubstr(R"(store: billing="not supported")"));
    EXPECT_FALSE(play("frames 1\nstore approve", out, error));
    EXPECT_THAT(error, HasSubstr("s.scn:2: store steps need the sandbox store"));
    EXPECT_FALSE(play("store own no.such.product", out, error)) << "no sandbox store here either";

    // With the sandbox store in place the same step gets as far as the product lookup and fails
    // there instead.
    installStore(engine::Platform::Android);
    EXPECT_FALSE(play("store own no.such.product", out, error));
    EXPECT_THAT(error, HasSubstr("s.scn:1: no product \"no.such.product\""));
}

}  // namespace
