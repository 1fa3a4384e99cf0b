// The chrome around purchases in the whole client (headless web view), as
// the trace records it: the busy overlay while the player's purchase runs,
// the notice when its shop call does not get through, the balance in the
// header before the page reports it, the note under interrupted and refused
// alerts, the pending mark, and one completion alert per purchase token.
#include <gtest/gtest.h>

#include "chrome/PurchaseFeedbackAction.h"
#include "core/DataManager.h"
#include "pagehost/WebViewManager.h"
#include "shop/ReceiptStore.h"
#include "shop/ShopFixture.h"

namespace {

using shoptest::FakeStore;
using shoptest::ShopClientTest;
using Receipt = PrimeManager::ReceiptData;

using shoptest::kBroken;
using shoptest::kDone;
using shoptest::kRefused;
constexpr const char* kNoConnection = "通信に失敗しました。時間をおいてお試しください。";
constexpr const char* kUnavailable = "ただいま購入できません。時間をおいてお試しください。";

class PurchaseChromeTest : public ShopClientTest {
protected:
    void SetUp() override {
        buildScene();
        startSession();
        ASSERT_TRUE(runUntil([&] { return idle(); }));
        traceLines.clear();
    }
    void buy(const std::string& product) { message("product_id:" + product); }
    // The chrome events of one piece, as "shown"/"hidden" or their text.
    std::vector<std::string> chrome(const std::string& piece) const {
        std::vector<std::string> out;
        for (const auto& l : traced("chrome")) {
            const auto j = nlohmann::json::parse(l);
            if (j.value("piece", "") != piece) continue;
            if (j.contains("shown")) {
                out.push_back(j["shown"].get<bool>() ? "shown" : "hidden");
                if (j["shown"].get<bool>() && j.contains("text") && piece == "notice")
                    out.back() += ":" + j.value("text", "");
            } else {
                out.push_back(j.value("text", ""));
            }
        }
        return out;
    }
    PurchaseFeedbackAction& feedback() {
        return *engine.scene().find("PurchaseFeedback")->getComponent<PurchaseFeedbackAction>();
    }
    // Index of the first trace line holding all of `parts`, or npos.
    std::size_t lineOf(std::initializer_list<std::string> parts) const {
        for (std::size_t i = 0; i < traceLines.size(); ++i) {
            bool all = true;
            for (const auto& p : parts) all = all && traceLines[i].find(p) != std::string::npos;
            if (all) return i;
        }
        return std::string::npos;
    }
};

// A slow registration: the overlay shows (after its delay), the footer takes
// no taps meanwhile, and both end with the flow.
TEST_F(PurchaseChromeTest, TheOverlayShowsWhileTheBuyIsSlowAndTheFooterTakesNoTaps) {
    // Late, but well within the call's time-out of virtual time.
    shop.buyAnswerDelayMs = 300;
    buy("gem_100");
    ASSERT_TRUE(runUntil([&] { return feedback().OverlayShown(); }));
    engine::SceneObject* footerButton = engine.scene().find("MyPageButton");
    ASSERT_NE(footerButton, nullptr);
    EXPECT_FALSE(footerButton->getComponent<engine::Button>()->enabled());
    ASSERT_TRUE(runUntil([&] { return count(kDone) == 1 && idle(); }));
    EXPECT_FALSE(feedback().OverlayShown());
    EXPECT_TRUE(footerButton->getComponent<engine::Button>()->enabled());
    EXPECT_EQ(chrome("busy_overlay"), (std::vector<std::string>{"shown", "hidden"}));
}

// While the store's own purchase screen waits for the player, the overlay
// does not cover it; it shows again once the player answered and the flow
// goes on.
TEST_F(PurchaseChromeTest, TheOverlayLeavesTheStoresPurchaseScreenFree) {
    auto* fake = dynamic_cast<FakeStore*>(engine.store());
    ASSERT_NE(fake, nullptr);
    store.autoAnswer = false;
    shop.buyAnswerDelayMs = 300;
    const std::size_t before = store.calls.size();
    buy("gem_100");
    ASSERT_TRUE(runUntil([&] { return store.calls.size() > before && store.calls.back() == "query:gem_100,"; }));
    fake->post([](engine::StoreListener& l) { l.queryInventorySucceeded({}, {}); });
    ASSERT_TRUE(runUntil([&] { return store.calls.back() == "purchase:gem_100"; }));
    runSeconds(1.0);  // the player looks at the store's screen
    EXPECT_FALSE(feedback().OverlayShown());
    store.autoAnswer = true;
    const auto p = FakeStore::makePurchase("gem_100", prime().payload, 7);
    store.owned.push_back(p);
    fake->post([p](engine::StoreListener& l) { l.purchaseSucceeded(p); });
    ASSERT_TRUE(runUntil([&] { return feedback().OverlayShown(); }));
    ASSERT_TRUE(runUntil([&] { return count(kDone) == 1 && idle(); }));
    EXPECT_EQ(chrome("busy_overlay"), (std::vector<std::string>{"shown", "hidden"}));
}

// Recovery passes (here one that consumes and registers an owned purchase)
// run without the overlay.
TEST_F(PurchaseChromeTest, ARecoveryPassShowsNoOverlay) {
    store.owned.push_back(FakeStore::makePurchase("gem_100", shoptest::payloadFor(1), 1));
    shop.buyAnswerDelayMs = 300;
    WebViewManager::Instance()->WebViewLoad("mypage");
    ASSERT_TRUE(runUntil([&] { return count(kDone) == 1 && idle(); }));
    EXPECT_TRUE(chrome("busy_overlay").empty());
}

// The player's purchase ends without a status because its shop call did not
// get through: the notice says so, and nothing was charged. A refusal by the
// shop server itself is its own decision and shows none.
TEST_F(PurchaseChromeTest, AShopCallThatDoesNotGetThroughShowsTheNotice) {
    struct Case {
        const char* name;
        int status;
        const char* body;
        const char* notice;  // null: none
    };
    const Case cases[] = {
        {"server error", 503, "down", kNoConnection},
        // The server answered: not the connection's fault.
        {"no payload", 200, R"({"error_code":0,"receipt_data":{"product_id":"gem_100"}})", kUnavailable},
        {"empty payload", 200, R"({"error_code":0,"receipt_data":{"product_id":"gem_100","payload":""}})",
         kUnavailable},
        {"no product", 200, R"({"error_code":0,"receipt_data":{"payload":"p"}})", kUnavailable},
        {"refused by the server", 200, R"({"error_code":3})", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        traceLines.clear();
        const std::size_t calls = store.calls.size();
        shop.override("check_buy", {c.status, c.body});
        buy("gem_100");
        ASSERT_TRUE(runUntil([&] { return idle(); }));
        frames(1);
        EXPECT_EQ(chrome("notice"),
                  c.notice ? std::vector<std::string>{std::string("shown:") + c.notice} : std::vector<std::string>{});
        for (std::size_t i = calls; i < store.calls.size(); ++i) EXPECT_NE(store.calls[i], "purchase:gem_100");
        EXPECT_TRUE(shop.credits().empty());
        EXPECT_TRUE(view().alerts.empty());
        runSeconds(PurchaseFeedbackAction::kNoticeSeconds + 0.2);
        EXPECT_TRUE(feedback().Notice().empty());
    }
    shop.clearOverride("check_buy");
}

// A tap while another shop call runs (the page load's recovery reading the
// shop data) is refused by the shop call: the notice says so.
TEST_F(PurchaseChromeTest, ATapRefusedWhileAnotherShopCallRunsShowsTheNotice) {
    DataManager::Instance()->shop_data.reset();
    WebViewManager::Instance()->WebViewLoad("mypage");
    ASSERT_TRUE(DataManager::Instance()->isLoading);
    buy("gem_100");
    frames(1);
    EXPECT_EQ(chrome("notice"), std::vector<std::string>{std::string("shown:") + kNoConnection});
}

// The header's value is the buy answer's balance when the completion alert
// shows (on a phone the page's own report comes only once the alert is
// closed).
TEST_F(PurchaseChromeTest, TheHeaderHasTheNewBalanceWhenTheCompletionAlertShows) {
    shop.setPointsPerPurchase(1234567);
    std::string atAlert = "<no alert>";
    engine.trace().setSink([&](const std::string& line) {
        traceLines.push_back(line);
        if (line.find("\"event\":\"alert\"") != std::string::npos && line.find(kDone) != std::string::npos)
            atAlert = WebViewManager::Instance()->service_p;
    });
    buy("gem_100");
    ASSERT_TRUE(runUntil([&] { return count(kDone) == 1 && idle(); }));
    EXPECT_EQ(atAlert, "1,234,567");
}

// An interrupted registration: the note under the alert says the payment is
// kept, the pending mark shows until the registration is answered.
TEST_F(PurchaseChromeTest, AnInterruptedRegistrationIsReassuredAndMarkedUntilAnswered) {
    shop.override("buy", {503, "down"});
    buy("gem_100");
    ASSERT_TRUE(runUntil([&] { return count(kBroken) == 1; }));
    frames(1);
    const auto notes = chrome("alert_note");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("お支払いは失われていません"), std::string::npos) << notes[0];
    EXPECT_TRUE(feedback().PendingMark());
    shop.clearOverride("buy");
    ASSERT_TRUE(runUntil([&] { return count(kDone) == 1 && idle(); }, 60 * 30));
    frames(1);
    EXPECT_FALSE(feedback().PendingMark());
    EXPECT_EQ(chrome("pending_mark"), (std::vector<std::string>{"shown", "hidden"}));
}

// A refused registration shows the purchase's order id under its alert.
TEST_F(PurchaseChromeTest, ARefusedRegistrationShowsItsOrderId) {
    shop.override("buy", {200, R"({"error_code":7})"});
    buy("gem_100");
    ASSERT_TRUE(runUntil([&] { return count(kRefused) == 1 && idle(); }));
    frames(1);
    const auto notes = chrome("alert_note");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].rfind("注文番号: order-", 0), 0u) << notes[0];
    shop.clearOverride("buy");
}

// The support mail the pages open carries the refused purchases' order ids.
TEST_F(PurchaseChromeTest, TheSupportMailCarriesRefusedOrderIds) {
    shop.override("buy", {200, R"({"error_code":7})"});
    buy("gem_100");
    ASSERT_TRUE(runUntil([&] { return count(kRefused) == 1 && idle(); }));
    shop.clearOverride("buy");
    message("support_mail:");
    const auto opened = traced("url_opened");
    ASSERT_FALSE(opened.empty());
    EXPECT_NE(opened.back().find("mailto:"), std::string::npos) << opened.back();
    EXPECT_NE(opened.back().find("&body="), std::string::npos) << opened.back();
    EXPECT_NE(opened.back().find("order-"), std::string::npos) << opened.back();
}

// A purchase registered from the slot and then found again still owned in
// the store (its consume never went through): both registrations go to the
// server, which credits once, and the player is told once.
TEST_F(PurchaseChromeTest, OnePurchaseRegisteredTwiceIsAnnouncedOnce) {
    const auto p = FakeStore::makePurchase("gem_100", shoptest::payloadFor(1), 1);
    store.owned.push_back(p);
    ASSERT_TRUE(
        PrimeManager::SaveReceiptData(Receipt(p.productId, p.developerPayload, "", p.originalJson, p.signature)));
    ASSERT_TRUE(runUntil([&] { return count(kDone) == 1 && idle(); }));
    WebViewManager::Instance()->WebViewLoad("mypage");
    ASSERT_TRUE(runUntil([&] { return store.owned.empty() && shop.buyCalls() == 2 && idle(); }));
    runSeconds(0.5);
    EXPECT_EQ(count(kDone), 1u);
    EXPECT_EQ(shop.credits().size(), 1u);
    EXPECT_EQ(traced("purchase_repeat_answer").size(), 1u);
}

// Two purchases waiting at a start are credited one after the other: each
// completion alert gets a line naming its pack (the player did not start
// them in this run), the header never shows a lower balance than it showed
// already, and an older answer's value coming back from the page late (on a
// phone it comes once the player closed the first alert) does not undo the
// newer one until a page has loaded.
TEST_F(PurchaseChromeTest, TwoPurchasesCreditedAtAStartNameTheirPacksAndTheHeaderNeverGoesDown) {
    shop.setPointsPerPurchase(100);
    const auto a = FakeStore::makePurchase("gem_100", shoptest::payloadFor(1), 1);
    const auto b = FakeStore::makePurchase("gem_500", shoptest::payloadFor(2), 2);
    ASSERT_TRUE(ReceiptStore::Add({Receipt(a.productId, a.developerPayload, "", a.originalJson, a.signature),
                                   Receipt(b.productId, b.developerPayload, "", b.originalJson, b.signature)}));
    std::vector<std::string> shown;
    engine.trace().setSink([&](const std::string& line) {
        traceLines.push_back(line);
        const std::string& v = WebViewManager::Instance()->service_p;
        if (shown.empty() || shown.back() != v) shown.push_back(v);
    });
    ASSERT_TRUE(runUntil([&] { return count(kDone) == 2 && idle(); }));
    frames(1);
    EXPECT_EQ(chrome("alert_note"),
              (std::vector<std::string>{"SP 100 の購入が反映されました。", "SP 500 の購入が反映されました。"}));
    auto number = [](std::string v) {
        std::erase(v, ',');
        return v.empty() ? -1 : std::stoll(v);
    };
    for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_GE(number(shown[i]), number(shown[i - 1])) << shown[i];
    const std::string latest = WebViewManager::Instance()->service_p;
    ASSERT_EQ(latest, "200");
    // The first answer's value, late: held.
    message("service_p:100");
    frames(1);
    EXPECT_EQ(WebViewManager::Instance()->service_p, latest);
    EXPECT_EQ(traced("service_p_held").size(), 1u);
    // A page loaded since: its values stand again (points spent in the game).
    message("url:" + WebViewManager::Instance()->PageAddress("mypage"));
    message("service_p:50");
    frames(1);
    EXPECT_EQ(WebViewManager::Instance()->service_p, "50");
}

// A credit the player did not start (a recovery pass) reloads the page on
// screen when it is the shop page, so the page does not contradict the
// header; on another page the next load shows the new balance.
TEST_F(PurchaseChromeTest, ABackgroundCreditReloadsTheShopPageButNoOther) {
    for (const bool onShop : {true, false}) {
        SCOPED_TRACE(onShop ? "shop page" : "my page");
        traceLines.clear();
        const std::string page = WebViewManager::Instance()->PageAddress(onShop ? "shop" : "mypage");
        message("url:" + page);
        frames(1);
        const auto p = FakeStore::makePurchase("gem_100", shoptest::payloadFor(onShop ? 11 : 12), onShop ? 11 : 12);
        ASSERT_TRUE(
            PrimeManager::SaveReceiptData(Receipt(p.productId, p.developerPayload, "", p.originalJson, p.signature)));
        const std::size_t loads = view().loadCount;
        ASSERT_TRUE(runUntil([&] { return count(kDone) == 1 && idle(); }));
        frames(2);
        EXPECT_EQ(chrome("credit_reload").size(), onShop ? 1u : 0u);
        EXPECT_EQ(view().loadCount, loads + (onShop ? 1u : 0u));
        if (onShop) {
            EXPECT_EQ(view().loads.back(), page);
        }
    }
}

// The back key does nothing while the player's purchase runs (its overlay
// holds taps, and its outcome is shown over the page it was made on); once
// it ended the back key works again.
TEST_F(PurchaseChromeTest, TheBackKeyIsHeldWhileThePlayersPurchaseRuns) {
    engine.app().platform = engine::Platform::Android;  // the back key's platform
    shop.buyAnswerDelayMs = 300;
    buy("gem_100");
    ASSERT_TRUE(runUntil([&] { return feedback().OverlayShown(); }));
    const std::uint64_t backs = view().backCount;
    engine.input().setKey(engine::Key::Escape, true);
    frames(1);
    engine.input().setKey(engine::Key::Escape, false);
    frames(1);
    EXPECT_EQ(view().backCount, backs);
    EXPECT_EQ(traced("back_held").size(), 1u);
    ASSERT_TRUE(runUntil([&] { return count(kDone) == 1 && idle(); }));
    engine.input().setKey(engine::Key::Escape, true);
    frames(1);
    engine.input().setKey(engine::Key::Escape, false);
    frames(1);
    EXPECT_EQ(view().backCount, backs + 1);
}

// A refusal's note carries the order id and the way forward, with the
// support button; the header's refused mark shows while the purchase is
// kept for its retries, and explains itself with its order id.
TEST_F(PurchaseChromeTest, ARefusedPurchaseGetsItsWayForwardAndTheRefusedMark) {
    shop.override("buy", {200, R"({"error_code":7})"});
    buy("gem_100");
    ASSERT_TRUE(runUntil([&] { return count(kRefused) == 1 && idle(); }));
    frames(1);
    shop.clearOverride("buy");
    EXPECT_TRUE(feedback().AlertNoteSupport());
    EXPECT_NE(feedback().AlertNote().find("お問い合わせ"), std::string::npos) << feedback().AlertNote();
    ASSERT_EQ(feedback().RefusedKept().size(), 1u);
    EXPECT_FALSE(feedback().PendingMark()) << "nothing waits: the pending mark is not the refused one";
    const auto x = feedback().ExplainRefusedMark();
    EXPECT_TRUE(x.support);
    EXPECT_NE(x.note.find("注文番号: " + feedback().RefusedKept()[0]), std::string::npos) << x.note;
    EXPECT_EQ(chrome("refused_mark"), std::vector<std::string>{"shown"});
}

// The pending mark counts the charged purchases that wait and explains
// itself when tapped, with their number.
TEST_F(PurchaseChromeTest, ThePendingMarkCountsTheWaitingPurchasesAndExplainsItself) {
    shop.override("buy", {503, "down"});
    const auto a = FakeStore::makePurchase("gem_100", shoptest::payloadFor(21), 21);
    const auto b = FakeStore::makePurchase("gem_100", shoptest::payloadFor(22), 22);
    ASSERT_TRUE(ReceiptStore::Add({Receipt(a.productId, a.developerPayload, "", a.originalJson, a.signature),
                                   Receipt(b.productId, b.developerPayload, "", b.originalJson, b.signature)}));
    runSeconds(1.0);
    EXPECT_EQ(feedback().PendingCount(), 2);
    const auto x = feedback().ExplainPendingMark();
    EXPECT_NE(x.text.find("2 件"), std::string::npos) << x.text;
    EXPECT_FALSE(x.support);
    EXPECT_EQ(traced("chrome").empty(), false);
    shop.clearOverride("buy");
    ASSERT_TRUE(runUntil([&] { return count(kDone) == 2 && idle(); }, 60 * 60));
    runSeconds(1.0);
    EXPECT_EQ(feedback().PendingCount(), 0);
}

}  // namespace
