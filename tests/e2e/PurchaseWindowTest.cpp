// Buying service points in the desktop window against the sandbox server:
// the shop page's products, the store's purchase dialog approved, the
// completion alert, the header's new balance and the reloaded page; and a
// purchase whose registration failed while the server was stopped,
// registered on the next start. Each step ends with a screenshot of the
// window (kept in $QUORVEL_SHOTS_DIR when that is set, to look at).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <string>

#include "Pixels.h"
#include "ShopHarness.h"

namespace {

using namespace shope2e;

constexpr const char* kDone = "購入処理が完了しました。";
constexpr const char* kInterrupted = "購入処理が中断しました。";

class PurchaseWindow : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sandbox.start(&error)) << error;
        points = catalogue(&error);
        ASSERT_FALSE(points.empty()) << error;
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << client.tail(40) << "server log: " << sandbox.log().substr(0, 2000);
    }

    // Plays `scenario` in the window and saves a screenshot `name`.png at
    // its end; alerts are drawn in the window unless `recordAlerts`.
    const TraceEvents& play(const std::string& scenario, const std::string& name, bool recordAlerts = true,
                            const std::function<void()>& meanwhile = {}) {
        Client::Run run;
        run.program = desktopProgram();
        run.scenario = scenario;
        const fs::path shot = ws / (name + ".png");
        run.extraArgs = {"--screenshot", shot.string()};
        if (recordAlerts) run.extraArgs.push_back("--record-alerts");
        std::string error;
        EXPECT_TRUE(client.start(run, &error)) << error;
        if (meanwhile) meanwhile();
        EXPECT_EQ(client.wait(120), 0) << client.tail();
        const e2e::Png png(shot.string());
        EXPECT_TRUE(png.ok()) << "no screenshot " << shot;
        if (const char* keep = std::getenv("QUORVEL_SHOTS_DIR"); keep != nullptr && *keep != '\0') {
            std::error_code ec;
            fs::create_directories(keep, ec);
            fs::copy_file(shot, fs::path(keep) / (name + ".png"), fs::copy_options::overwrite_existing, ec);
        }
        return client.trace();
    }

    // Stops the server once the store has been asked to sell: the
    // registration that follows fails.
    void stopServerOnceTheStoreSells() {
        client.waitFor(
            [](const TraceEvents& t) {
                return !events(t, "store_call").empty() &&
                       events(t, "store_call").back()->value("operation", "") == "purchase";
            },
            60);
        sandbox.stop();
    }

    // The shop page, opened from the landing page with the footer's button.
    static std::string toShop() { return "seconds 4\nclick ShopButton\nseconds 3\n"; }

    Player player() {
        const auto s = clientSettings(client.dataDir());
        const auto uid = s.find("webv_uid");
        return sandbox.playerOf(uid == s.end() ? "" : uid->second);
    }
    Audit check() {
        auto l = sandbox.ledger();
        return audit(storeRecords(client.storeDir()), l.value_or(Json::object()), player());
    }

    Workspace ws{"purchase-window"};
    Sandbox sandbox{ws / "server"};
    Client client{ws / "client", sandbox};
    std::map<std::string, std::int64_t> points;
};

TEST_F(PurchaseWindow, BuyInTheWindowThenAFailedRegistrationIsRegisteredOnTheNextStart) {
    // The shop page and its products.
    const TraceEvents& shop = play(toShop(), "1-shop-page");
    ASSERT_FALSE(messages(shop, "service_p:").empty());
    const std::int64_t before = std::stoll([&] {
        std::string v = messages(shop, "service_p:").back().substr(10);
        v.erase(std::remove(v.begin(), v.end(), ','), v.end());
        return v;
    }());

    // A product tapped: the store's dialog shows (the run ends with it
    // open, which cancels it).
    const TraceEvents& dialog = play(toShop() + "message product_id:quorvel.sp.500\nseconds 3\n", "2-purchase-dialog");
    EXPECT_FALSE(events(dialog, "store_call").empty());
    EXPECT_TRUE(storeRecords(client.storeDir()).empty());

    // Bought: the completion alert drawn in the window.
    const TraceEvents& alert =
        play(toShop() + "message product_id:quorvel.sp.500\nseconds 2\nclick BuyButton\nseconds 4\n",
             "3-completion-alert", false);
    EXPECT_TRUE(hasAlert(alert, kDone)) << client.tail();
    const std::int64_t afterFirst = before + points.at("quorvel.sp.500");
    EXPECT_EQ(check().balance, afterFirst);

    // Bought again: the header's new balance and the shop page reloaded.
    const TraceEvents& balance =
        play(toShop() + "message product_id:quorvel.sp.100\nseconds 2\nclick BuyButton\nseconds 5\n", "4-new-balance");
    const std::int64_t afterSecond = afterFirst + points.at("quorvel.sp.100");
    EXPECT_TRUE(hasAlert(balance, kDone));
    EXPECT_EQ(lastWidget(balance, "ServicePointText"), grouped(afterSecond));
    std::size_t alertAt = 0, reloadAt = 0;
    for (std::size_t i = 0; i < balance.size(); ++i) {
        if (balance[i].value("event", "") == "alert" && balance[i].value("text", "") == kDone) alertAt = i;
        if (alertAt > 0 && reloadAt == 0 && balance[i].value("event", "") == "page_loaded" &&
            balance[i].value("url", "").find("/shop_linklist.php") != std::string::npos)
            reloadAt = i;
    }
    EXPECT_GT(reloadAt, alertAt) << "the shop page reloads after the purchase";

    // The server stops once the store has been asked; the registration
    // fails, and its alert shows.
    const TraceEvents& failed =
        play(toShop() + "message product_id:quorvel.sp.1200\nseconds 3\nclick BuyButton\nseconds 4\n",
             "5-registration-failed", false, [&] { stopServerOnceTheStoreSells(); });
    EXPECT_TRUE(hasAlert(failed, kInterrupted)) << client.tail();
    EXPECT_EQ(storeRecords(client.storeDir()).size(), 3u);
    EXPECT_FALSE(nothingPending(client.dataDir()));

    // The next start, with the server back: the pending receipt is
    // registered, and the header shows the balance.
    std::string error;
    ASSERT_TRUE(sandbox.start(&error)) << error;
    const TraceEvents& next = play("seconds 8\n", "6-registered-on-next-start");
    const std::int64_t afterThird = afterSecond + points.at("quorvel.sp.1200");
    EXPECT_TRUE(hasAlert(next, kDone));
    EXPECT_EQ(lastWidget(next, "ServicePointText"), grouped(afterThird));
    const Audit a = check();
    EXPECT_TRUE(a.clean()) << a.why;
    EXPECT_EQ(a.credited, 3);
    EXPECT_EQ(a.balance, afterThird);
    EXPECT_TRUE(nothingPending(client.dataDir()));
}

// The purchase chrome's trace events of `piece` that show it (or carry a text).
std::vector<const Json*> shownChrome(const TraceEvents& t, const std::string& piece) {
    std::vector<const Json*> out;
    for (const Json* e : events(t, "chrome")) {
        if (e->value("piece", "") == piece && e->value("shown", true)) out.push_back(e);
    }
    return out;
}
bool hiddenChrome(const TraceEvents& t, const std::string& piece) {
    for (const Json* e : events(t, "chrome")) {
        if (e->value("piece", "") == piece && !e->value("shown", true)) return true;
    }
    return false;
}

// The purchase chrome in the window: the busy overlay during a slow buy,
// the notice after a check_buy that failed, the header's new balance behind
// the completion alert, the interrupted alert with its reassurance and the
// pending mark (gone once the next start registered the purchase), and the
// notice for a link that only a phone opens.
TEST_F(PurchaseWindow, TheOverlayShowsDuringASlowBuy) {
    std::string error;
    ASSERT_TRUE(sandbox.setFault("buy", "delay", 8, &error)) << error;
    const TraceEvents& t =
        play(toShop() + "message product_id:quorvel.sp.500\nseconds 2\nclick BuyButton\nseconds 2\n", "overlay", false);
    ASSERT_EQ(shownChrome(t, "busy_overlay").size(), 1u) << client.tail();
    EXPECT_EQ(shownChrome(t, "busy_overlay")[0]->value("text", ""), "通信中…");
    EXPECT_FALSE(hiddenChrome(t, "busy_overlay"));
}

TEST_F(PurchaseWindow, TheNoticeShowsAfterAFailedCheckBuy) {
    std::string error;
    ASSERT_TRUE(sandbox.setFault("check_buy", "http500", 0, &error)) << error;
    const TraceEvents& t = play(toShop() + "message product_id:quorvel.sp.500\nseconds 1\n", "notice", false);
    const auto notices = shownChrome(t, "notice");
    ASSERT_EQ(notices.size(), 1u) << client.tail();
    EXPECT_EQ(notices[0]->value("text", ""), "通信に失敗しました。時間をおいてお試しください。");
    for (const Json* e : events(t, "store_call")) EXPECT_NE(e->value("operation", ""), "purchase") << "nothing sold";
}

TEST_F(PurchaseWindow, TheNewBalanceIsInTheHeaderBehindTheCompletionAlert) {
    const TraceEvents& t = play(toShop() + "message product_id:quorvel.sp.500\nseconds 2\nclick BuyButton\nseconds 3\n",
                                "new-balance", false);
    ASSERT_TRUE(hasAlert(t, kDone)) << client.tail();
    // The alert stays open (the page reports the balance only once it is
    // closed): the header shows the buy answer's balance already.
    const auto audit = auditNow(sandbox, client, sandbox.playerOf(clientSettings(client.dataDir())["webv_uid"]));
    EXPECT_EQ(lastWidget(t, "ServicePointText"), grouped(audit.balance));
}

TEST_F(PurchaseWindow, AnInterruptedPurchaseIsReassuredAndMarkedUntilTheNextStartRegistersIt) {
    const TraceEvents& failed =
        play(toShop() + "message product_id:quorvel.sp.1200\nseconds 3\nclick BuyButton\nseconds 4\n", "interrupted",
             false, [&] { stopServerOnceTheStoreSells(); });
    ASSERT_TRUE(hasAlert(failed, kInterrupted)) << client.tail();
    const auto notes = shownChrome(failed, "alert_note");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]->value("alert", ""), kInterrupted);
    EXPECT_EQ(shownChrome(failed, "pending_mark").size(), 1u);
    EXPECT_FALSE(nothingPending(client.dataDir()));

    std::string error;
    ASSERT_TRUE(sandbox.start(&error)) << error;
    const TraceEvents& next = play("seconds 8\n", "pending-mark-gone", false);
    EXPECT_TRUE(hasAlert(next, kDone));
    EXPECT_EQ(shownChrome(next, "pending_mark").size(), 1u);
    EXPECT_TRUE(hiddenChrome(next, "pending_mark"));
    EXPECT_TRUE(nothingPending(client.dataDir()));
}

// The store page link behind the review button only opens on a phone: the
// desktop says so with the same notice, instead of doing nothing.
TEST_F(PurchaseWindow, AStoreLinkOnTheDesktopSaysItOpensOnAPhone) {
    const TraceEvents& t = play("seconds 4\nmessage gp_review:\nseconds 1\n", "phone-link-notice", false);
    const auto notices = shownChrome(t, "notice");
    ASSERT_EQ(notices.size(), 1u) << client.tail();
    EXPECT_EQ(notices[0]->value("text", ""), "このリンクはスマートフォンのアプリで開きます。");
    const auto opened = events(t, "url_opened");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_FALSE(opened[0]->value("ok", true));
}

}  // namespace
