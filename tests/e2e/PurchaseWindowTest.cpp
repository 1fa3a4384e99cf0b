// Buying service points in the desktop window against the sandbox server:
// the shop page's products, the store's purchase dialog approved, the
// completion alert, the header's new balance and the reloaded page; and a
// purchase whose registration failed while the server was stopped,
// registered on the next start. Each step ends with a screenshot of the
// window (kept in $QUORVEL_SHOTS_DIR when that is set, to look at).
#include <gtest/gtest.h>

#include <gio/gio.h>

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
    // The landing page under the start's alert, as drawn: no light band
    // under the header (a page blocked by the alert before it drew at its
    // size showed one, about 160 pixels high, its content pushed down).
    const e2e::Png shot((ws / "pending-mark-gone.png").string());
    ASSERT_TRUE(shot.ok());
    int light = 0;
    for (int y = 90; y < 240; ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const unsigned c = shot.at(x, y);
            const int r = static_cast<int>(c >> 16), g = static_cast<int>((c >> 8) & 255),
                      b = static_cast<int>(c & 255);
            light += (r > 150 && g > 150 && b > 150) ? 1 : 0;
        }
    }
    EXPECT_LT(light, 500) << "a light band under the header";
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

// The header's service points, each value as the trace saw it change.
std::vector<std::int64_t> headerPoints(const TraceEvents& t) {
    std::vector<std::int64_t> out;
    for (const Json* e : events(t, "widget")) {
        if (e->value("object", "") != "ServicePointText" || !(*e)["value"].is_string()) continue;
        std::string v = (*e)["value"].get<std::string>();
        std::erase(v, ',');
        if (!v.empty()) out.push_back(std::stoll(v));
    }
    return out;
}
std::vector<std::string> alertNotes(const TraceEvents& t) {
    std::vector<std::string> out;
    for (const Json* e : shownChrome(t, "alert_note")) out.push_back(e->value("text", ""));
    return out;
}

// Two purchases whose registration failed wait at the next start: both are
// credited there, each completion alert (drawn in the window, answered with
// its OK) names its pack, and the header never shows a lower balance than
// it showed already, though the first answer's value comes back from the
// page after the second answer was shown.
TEST_F(PurchaseWindow, TwoWaitingPurchasesAreCreditedAtAStartNamingTheirPacksAndTheHeaderNeverGoesDown) {
    std::string error;
    ASSERT_TRUE(sandbox.setFault("buy", "http500", 0, &error)) << error;
    for (const char* product : {"quorvel.sp.500", "quorvel.sp.100"}) {
        play(toShop() + "message product_id:" + product + "\nseconds 2\nclick BuyButton\nseconds 3\n",
             std::string("waiting-") + product);
    }
    ASSERT_FALSE(nothingPending(client.dataDir()));
    ASSERT_TRUE(sandbox.setFault("buy", "none", 0, &error)) << error;
    const TraceEvents& t = play("seconds 6\nclick AlertOkButton\nseconds 3\n", "two-credits-at-start", false);
    EXPECT_EQ(alertNotes(t),
              (std::vector<std::string>{"SP 100 の購入が反映されました。", "SP 500 の購入が反映されました。"}))
        << client.tail();
    const auto shown = headerPoints(t);
    ASSERT_FALSE(shown.empty());
    for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_GE(shown[i], shown[i - 1]) << "value " << i;
    const Audit a = check();
    EXPECT_TRUE(a.clean()) << a.why;
    EXPECT_EQ(a.credited, 2);
    EXPECT_EQ(shown.back(), a.balance);
    EXPECT_TRUE(nothingPending(client.dataDir()));
}

// A refused registration: the alert carries the order id, the way forward
// and the support button inside its box; the header's refused mark shows
// and explains itself; the retries at the next starts are silent, and the
// last one tells the player once, with the order id, an error line and a
// trace event for support.
TEST_F(PurchaseWindow, ARefusedPurchaseHasAWayForwardAMarkSilentRetriesAndAFinalNotice) {
    std::string error;
    ASSERT_TRUE(sandbox.setFault("buy", "error_code", 4, &error)) << error;
    const TraceEvents& refused =
        play(toShop() + "message product_id:quorvel.sp.500\nseconds 2\nclick BuyButton\nseconds 4\n", "refused-alert",
             false);
    ASSERT_TRUE(hasAlert(refused, "購入処理がエラーになりました。")) << client.tail();
    const auto notes = shownChrome(refused, "alert_note");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0]->value("support", false));
    EXPECT_EQ(notes[0]->value("text", "").rfind("注文番号: ", 0), 0u) << notes[0]->value("text", "");
    const auto marks = shownChrome(refused, "refused_mark");
    ASSERT_EQ(marks.size(), 1u);
    const std::string order = (*marks[0])["order_ids"].at(0).get<std::string>();
    EXPECT_NE(notes[0]->value("text", "").find(order), std::string::npos);

    const TraceEvents& explained = play("seconds 4\nclick RefusedMark\nseconds 1\n", "refused-mark-explained", false);
    ASSERT_EQ(events(explained, "chrome").empty(), false);
    bool explainedOnce = false;
    for (const Json* e : events(explained, "chrome"))
        explainedOnce |= e->value("piece", "") == "mark_explained" && e->value("mark", "") == "refused";
    EXPECT_TRUE(explainedOnce) << client.tail();

    // That run was the first retry; two more starts, the last one tells.
    for (int start = 2; start <= 3; ++start) {
        const TraceEvents& t = play("seconds 5\n", "refused-start-" + std::to_string(start), false);
        EXPECT_FALSE(hasAlert(t, "購入処理がエラーになりました。")) << "start " << start;
        EXPECT_FALSE(hasAlert(t, kInterrupted)) << "start " << start;
        const auto finals = events(t, "purchase_not_credited");
        ASSERT_EQ(finals.size(), start == 3 ? 1u : 0u) << "start " << start << client.tail();
        if (start == 3) {
            EXPECT_EQ(finals[0]->value("order_id", ""), order);
            EXPECT_EQ(finals[0]->value("product_id", ""), "quorvel.sp.500");
            EXPECT_EQ(finals[0]->value("code", 0), 4);
            EXPECT_TRUE(hasAlert(t, "購入を反映できませんでした。"));
        }
    }
    const TraceEvents& after = play("seconds 4\n", "refused-after-last", false);
    EXPECT_TRUE(events(after, "purchase_not_credited").empty());
    EXPECT_TRUE(shownChrome(after, "refused_mark").empty());
    EXPECT_EQ(check().credited, 0);
}

// The back key while the "通信中…" overlay shows stays with it: the page
// stays the shop page, where the completion alert then shows.
TEST_F(PurchaseWindow, TheOverlayHoldsTheBackKey) {
    std::string error;
    ASSERT_TRUE(sandbox.setFault("buy", "delay", 4, &error)) << error;
    const TraceEvents& t = play(toShop() +
                                    "message product_id:quorvel.sp.500\nseconds 2\nclick BuyButton\nseconds 1.5\n"
                                    "key down escape\nframes 2\nkey up escape\nseconds 5\n",
                                "overlay-holds-back", false);
    EXPECT_FALSE(events(t, "back_held").empty()) << client.tail();
    EXPECT_TRUE(events(t, "back").empty());
    EXPECT_TRUE(hasAlert(t, kDone));
}

// A purchase registered in the background (the per-frame retry after a
// failed registration) while the shop page is on screen: the page reloads
// after the credit, so it shows the header's balance.
TEST_F(PurchaseWindow, ABackgroundCreditReloadsTheShopPage) {
    std::string error;
    ASSERT_TRUE(sandbox.setFault("buy", "http500", 0, &error)) << error;
    play(toShop() + "message product_id:quorvel.sp.100\nseconds 2\nclick BuyButton\nseconds 3\n", "bg-failed");
    // The next start fails its registration too; the player opens the shop,
    // and a later retry gets through.
    const TraceEvents& t = play(toShop() + "seconds 1\n", "bg-credit-reload", true, [&] {
        client.waitFor([](const TraceEvents& tr) { return !messages(tr, "url:").empty(); }, 60);
        sandbox.setFault("buy", "none", 0, nullptr);
    });
    std::size_t reload = 0, loadedAfter = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i].value("event", "") == "chrome" && t[i].value("piece", "") == "credit_reload") reload = i;
        if (reload > 0 && loadedAfter == 0 && t[i].value("event", "") == "page_loaded" &&
            t[i].value("url", "").find("/shop_linklist.php") != std::string::npos)
            loadedAfter = i;
    }
    ASSERT_GT(reload, 0u) << client.tail();
    EXPECT_GT(loadedAfter, reload);
    const Audit a = check();
    EXPECT_EQ(a.credited, 1);
    EXPECT_EQ(messages(t, "service_p:").back(), "service_p:" + grouped(a.balance));
}

// A link nothing on this desktop opens (no mail program set up) says so in
// the notice, which replaces the one before at once.
TEST_F(PurchaseWindow, ALinkNothingOpensSaysSoAndReplacesTheNoticeBefore) {
    if (GAppInfo* mail = g_app_info_get_default_for_uri_scheme("mailto"); mail != nullptr) {
        g_object_unref(mail);
        GTEST_SKIP() << "this desktop has a mail program";
    }
    const TraceEvents& t = play("seconds 4\nmessage gp_review:\nseconds 1\nmessage support_mail:\nseconds 1\n",
                                "cannot-open-notice", false);
    const auto notices = shownChrome(t, "notice");
    ASSERT_EQ(notices.size(), 2u) << client.tail();
    EXPECT_EQ(notices[0]->value("text", ""), "このリンクはスマートフォンのアプリで開きます。");
    EXPECT_EQ(notices[1]->value("text", ""), "リンクを開けませんでした。メールやブラウザのアプリを確認してください。");
    EXPECT_FALSE(hiddenChrome(t, "notice")) << "the second replaced the first, no gap between";
}

}  // namespace
