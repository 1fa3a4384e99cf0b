// A run of the client that ends in the middle of a purchase (the engine goes
// away, as when the app is ended) and the next run with the same settings
// file, store and shop server: every charged purchase ends credited once.
#include <gtest/gtest.h>

#include "app/common/HeadlessClient.h"
#include "app/common/MainScene.h"
#include "chrome/PurchaseFeedbackAction.h"
#include "core/DataManager.h"
#include "pagehost/WebViewManager.h"
#include "support/FaultyFileLayer.h"
#include "platform/sqlite/SqliteSettingsBackend.h"
#include "shop/ShopFixture.h"
#include "support/TempDir.h"

namespace {

using shoptest::FakeShop;
using shoptest::FakeStore;

constexpr const char* kDone = "購入処理が完了しました。";

class PurchaseRestartTest : public ::testing::Test {
protected:
    PurchaseRestartTest() {
        saved = BuildSettings::current();
        BuildSettings::current().shopApiHost = "https://127.0.0.1:" + std::to_string(shop.server.port());
    }
    ~PurchaseRestartTest() override { BuildSettings::current() = saved; }

    // One run of the client: built, given the session, then `body` runs
    // frames until it returns true (or the frame limit), then the run ends.
    struct Run {
        engine::Engine e;
        app::HeadlessBackends backends;
        std::unique_ptr<app::HeadlessScenarioHost> host;
        std::size_t alerts(const std::string& text) const {
            const auto& a = backends.webView->record().alerts;
            return static_cast<std::size_t>(std::count(a.begin(), a.end(), text));
        }
        void frame() {
            host->runFrames(1, engine::Pacing::Virtual);
            std::this_thread::sleep_for(shoptest::kFramePause);
        }
        void message(const std::string& m) {
            backends.webView->deliverMessage(m);
            frame();
        }
    };
    bool run(const std::function<void(Run&)>& start, const std::function<bool(Run&)>& until, int maxFrames = 6000) {
        Run r;
        r.e.log().setStderr(false);
        r.backends = app::installHeadlessBackends(r.e);
        r.e.setSettings(platform::sqlite::openSettingsStore(dir / "settings.db"));
        r.e.setStore(std::make_unique<FakeStore>(store));
        nettest::installCurl(r.e, platform::curl::CurlOptions{nettest::trustedCerts().caFile});
        r.host = std::make_unique<app::HeadlessScenarioHost>(r.e, *r.backends.webView);
        app::buildMainScene(r.e, {1.0f});
        r.frame();
        r.message("sess:session-1");
        start(r);
        for (int i = 0; i < maxFrames; ++i) {
            if (until(r)) return true;
            r.frame();
        }
        return until(r);
    }
    bool creditedOnce(std::size_t purchases) const {
        const auto c = shop.credits();
        return c.size() == purchases && std::all_of(c.begin(), c.end(), [](const auto& kv) { return kv.second == 1; });
    }

    testsupport::TempDir dir;
    FakeStore::State store;
    FakeShop shop;
    BuildSettings saved;
};

TEST_F(PurchaseRestartTest, ARegistrationThatFailedIsRegisteredByTheNextRun) {
    shop.override("buy", {503, "down"});
    ASSERT_TRUE(run([](Run& r) { r.message("product_id:gem_100"); },
                    [](Run& r) { return r.alerts("購入処理が中断しました。") == 1; }));
    EXPECT_TRUE(shop.credits().empty());
    shop.clearOverride("buy");
    ASSERT_TRUE(run([](Run&) {}, [](Run& r) { return r.alerts(kDone) == 1; }));
    EXPECT_TRUE(creditedOnce(1));
    EXPECT_EQ(shop.points(), 100u);
}

TEST_F(PurchaseRestartTest, ARunEndedAfterTheServerCreditedButBeforeTheAnswerCreditsOnce) {
    shop.buyAnswerDelayMs = 1500;  // credits at once, answers late
    ASSERT_TRUE(run([](Run& r) { r.message("product_id:gem_100"); }, [&](Run&) { return shop.credits().size() == 1; }));
    EXPECT_TRUE(store.owned.empty());  // consumed in the store already
    shop.buyAnswerDelayMs = 0;
    ASSERT_TRUE(run([](Run&) {}, [](Run& r) { return r.alerts(kDone) == 1; }));
    EXPECT_TRUE(creditedOnce(1));
    EXPECT_EQ(shop.points(), 100u);
}

TEST_F(PurchaseRestartTest, PurchasesFoundByARecoveryAndConsumedAreRegisteredByTheNextRun) {
    for (int i = 1; i <= 3; ++i) store.owned.push_back(FakeStore::makePurchase("gem_100", shoptest::payloadFor(i), i));
    shop.override("buy", {503, "down"});
    ASSERT_TRUE(run([](Run&) { WebViewManager::Instance()->WebViewLoad("mypage"); },
                    [&](Run&) { return store.owned.empty(); }));
    EXPECT_TRUE(shop.credits().empty());
    shop.clearOverride("buy");
    ASSERT_TRUE(run([](Run&) {}, [&](Run& r) { return r.alerts(kDone) == 3; }, 60 * 60));
    EXPECT_TRUE(creditedOnce(3));
    EXPECT_EQ(shop.points(), 300u);
}

// A registration refused with HTTP 200 and a non-zero code (as a server
// answers an expired session) keeps the charged purchase on the refused list:
// the next start registers it once more and credits it, with one completion
// alert.
TEST_F(PurchaseRestartTest, ARefusedPurchaseIsRegisteredAgainByTheNextStart) {
    shop.override("buy", {200, R"({"error_code":9})"});
    ASSERT_TRUE(run([](Run& r) { r.message("product_id:gem_100"); },
                    [](Run& r) { return r.alerts("購入処理がエラーになりました。") == 1; }));
    EXPECT_TRUE(shop.credits().empty());
    EXPECT_TRUE(store.owned.empty());  // consumed: only the client holds it now
    shop.clearOverride("buy");
    std::size_t done = 0;
    int framesAfterDone = 0;
    std::string note;
    ASSERT_TRUE(run([](Run&) {},
                    [&](Run& r) {
                        done = r.alerts(kDone);
                        note = DataManager::Instance()->feedback.alertNote;
                        return done >= 1 && ++framesAfterDone > 120;
                    }));
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(note, "SP 100 の購入が反映されました。");  // a start's credit names its pack
    EXPECT_TRUE(creditedOnce(1));
    EXPECT_EQ(shop.points(), 100u);
    // Nothing left to register: a third start registers nothing.
    const int calls = shop.buyCalls();
    ASSERT_TRUE(run([](Run&) {}, [n = 0](Run&) mutable { return ++n > 120; }));
    EXPECT_EQ(shop.buyCalls(), calls);
}

// A refusal that stays: the receipt is registered once more at each of the
// next three starts, then only its order id, product, time and code are
// kept (no signature or payload), and no later start sends it.
TEST_F(PurchaseRestartTest, ARefusalThatStaysIsRetriedThreeStartsThenReduced) {
    shop.override("buy", {200, R"({"error_code":9})"});
    ASSERT_TRUE(run([](Run& r) { r.message("product_id:gem_100"); },
                    [](Run& r) { return r.alerts("購入処理がエラーになりました。") == 1; }));
    const int first = shop.buyCalls();
    for (int start = 1; start <= 4; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        std::size_t refusedAlerts = 0;
        std::uint64_t finalNotices = 0;
        ASSERT_TRUE(run([](Run&) {},
                        [&, n = 0](Run& r) mutable {
                            refusedAlerts = r.alerts("購入処理がエラーになりました。");
                            finalNotices = DataManager::Instance()->feedback.chromeAlertCount;
                            return ++n > 150;
                        }));
        EXPECT_EQ(shop.buyCalls(), first + std::min(start, 3));
        // The retries are silent; the last one tells the player once.
        EXPECT_EQ(refusedAlerts, 0u);
        EXPECT_EQ(finalNotices, start == 3 ? 1u : 0u);
    }
    auto settings = platform::sqlite::openSettingsStore(dir / "settings.db");
    const auto refused = nlohmann::json::parse(settings->getString("receipt_refused"));
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].value("order_id", ""), "order-1");
    EXPECT_EQ(refused[0].value("code", 0), 9);
    EXPECT_FALSE(refused[0].contains("signature"));
    EXPECT_FALSE(refused[0].contains("payload"));
    EXPECT_FALSE(refused[0].contains("signed_data"));
    shop.clearOverride("buy");
}

// The pending receipt cannot be written (the settings file refuses the
// write): the store charged, so the player is told the purchase was
// interrupted (not that it failed), with the note that the payment is kept
// and the pending mark; nobody sees the refused record (no registration
// follows in this run), and the store keeps the purchase owned, so the next
// run registers it once, with one completion alert.
TEST_F(PurchaseRestartTest, AReceiptThatCannotBeSavedStaysInTheStoreAndTheNextRunRegistersItOnce) {
    constexpr const char* kInterrupted = "購入処理が中断しました。";
    {
        sqlitefault::FaultyFileLayer layer;
        std::size_t doneInFirstRun = 0;
        int framesAfterFailure = 0;
        std::string note, noteFor;
        bool marked = false;
        ASSERT_TRUE(run(
            [&](Run& r) {
                layer.failAt(sqlitefault::Op::Write, 1);
                r.message("product_id:gem_100");
            },
            [&](Run& r) {
                doneInFirstRun = r.alerts(kDone);
                EXPECT_EQ(r.alerts("購入に失敗しました。"), 0u);
                if (r.alerts(kInterrupted) == 1 && framesAfterFailure == 0) {
                    note = DataManager::Instance()->feedback.alertNote;
                    noteFor = DataManager::Instance()->feedback.alertNoteFor;
                }
                if (r.alerts(kInterrupted) == 1 && framesAfterFailure == 2) {
                    auto* chrome = r.e.scene().findObjectOfType<PurchaseFeedbackAction>();
                    marked = chrome != nullptr && chrome->PendingMark();
                }
                // A few seconds more: the per-frame recovery looks at the receipt every frame.
                return r.alerts(kInterrupted) == 1 && ++framesAfterFailure > 180;
            }));
        EXPECT_TRUE(layer.hit());
        EXPECT_NE(note.find("お支払いは失われていません"), std::string::npos) << note;
        EXPECT_EQ(noteFor, kInterrupted);
        EXPECT_TRUE(marked);
        EXPECT_EQ(doneInFirstRun, 0u);
        EXPECT_EQ(shop.buyCalls(), 0);
        ASSERT_EQ(store.owned.size(), 1u);  // charged, and still owned in the store
    }
    std::size_t done = 0;
    int framesAfterDone = 0;
    ASSERT_TRUE(run([](Run&) { WebViewManager::Instance()->WebViewLoad("mypage"); },
                    [&](Run& r) {
                        done = r.alerts(kDone);
                        return done >= 1 && ++framesAfterDone > 180;
                    }));
    EXPECT_EQ(done, 1u);
    EXPECT_TRUE(store.owned.empty());
    EXPECT_TRUE(creditedOnce(1));
    EXPECT_EQ(shop.buyCalls(), 1);
    EXPECT_EQ(shop.points(), 100u);
}

}  // namespace
