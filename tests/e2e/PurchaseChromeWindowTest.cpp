// The purchase chrome in the desktop window against the sandbox server, with
// a screenshot at the end of each step (kept in $QUORVEL_SHOTS_DIR when that
// is set, to look at): the busy overlay during a slow buy, the notice after
// a check_buy that failed, the header's new balance behind the completion
// alert, the interrupted alert with its reassurance and the pending mark,
// and the mark gone once the next start registered the purchase.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "Pixels.h"
#include "ShopHarness.h"

namespace {

using namespace shope2e;

constexpr const char* kDone = "購入処理が完了しました。";
constexpr const char* kInterrupted = "購入処理が中断しました。";

class PurchaseChromeWindow : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sandbox.start(&error)) << error;
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << client.tail(40) << "server log: " << sandbox.log().substr(0, 2000);
    }

    // Plays `scenario` in the window (alerts drawn in it) and saves a
    // screenshot `name`.png at its end.
    const TraceEvents& play(const std::string& scenario, const std::string& name,
                            const std::function<void()>& meanwhile = {}) {
        Client::Run run;
        run.program = desktopProgram();
        run.scenario = scenario;
        const fs::path shot = ws / (name + ".png");
        run.extraArgs = {"--screenshot", shot.string()};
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
    static std::string toShop() { return "seconds 4\nclick ShopButton\nseconds 3\n"; }
    // The chrome events of `piece` that show it (or carry a text).
    static std::vector<const Json*> shown(const TraceEvents& t, const std::string& piece) {
        std::vector<const Json*> out;
        for (const Json* e : events(t, "chrome")) {
            if (e->value("piece", "") == piece && e->value("shown", true)) out.push_back(e);
        }
        return out;
    }
    static bool hidden(const TraceEvents& t, const std::string& piece) {
        for (const Json* e : events(t, "chrome")) {
            if (e->value("piece", "") == piece && !e->value("shown", true)) return true;
        }
        return false;
    }

    Workspace ws{"purchase-chrome-window"};
    Sandbox sandbox{ws / "server"};
    Client client{ws / "client", sandbox};
};

TEST_F(PurchaseChromeWindow, TheOverlayShowsDuringASlowBuy) {
    std::string error;
    ASSERT_TRUE(sandbox.setFault("buy", "delay", 8, &error)) << error;
    const TraceEvents& t =
        play(toShop() + "message product_id:quorvel.sp.500\nseconds 2\nclick BuyButton\nseconds 2\n", "overlay");
    ASSERT_EQ(shown(t, "busy_overlay").size(), 1u) << client.tail();
    EXPECT_EQ(shown(t, "busy_overlay")[0]->value("text", ""), "通信中…");
    EXPECT_FALSE(hidden(t, "busy_overlay"));
}

TEST_F(PurchaseChromeWindow, TheNoticeShowsAfterAFailedCheckBuy) {
    std::string error;
    ASSERT_TRUE(sandbox.setFault("check_buy", "http500", 0, &error)) << error;
    const TraceEvents& t = play(toShop() + "message product_id:quorvel.sp.500\nseconds 1\n", "notice");
    const auto notices = shown(t, "notice");
    ASSERT_EQ(notices.size(), 1u) << client.tail();
    EXPECT_EQ(notices[0]->value("text", ""), "通信に失敗しました。時間をおいてお試しください。");
    for (const Json* e : events(t, "store_call")) EXPECT_NE(e->value("operation", ""), "purchase") << "nothing sold";
}

TEST_F(PurchaseChromeWindow, TheNewBalanceIsInTheHeaderBehindTheCompletionAlert) {
    const TraceEvents& t =
        play(toShop() + "message product_id:quorvel.sp.500\nseconds 2\nclick BuyButton\nseconds 3\n", "new-balance");
    ASSERT_TRUE(hasAlert(t, kDone)) << client.tail();
    // The alert stays open (the page reports the balance only once it is
    // closed): the header shows the buy answer's balance already.
    const auto audit = auditNow(sandbox, client, sandbox.playerOf(clientSettings(client.dataDir())["webv_uid"]));
    EXPECT_EQ(lastWidget(t, "ServicePointText"), grouped(audit.balance));
}

TEST_F(PurchaseChromeWindow, AnInterruptedPurchaseIsReassuredAndMarkedUntilTheNextStartRegistersIt) {
    const TraceEvents& failed = play(
        toShop() + "message product_id:quorvel.sp.1200\nseconds 3\nclick BuyButton\nseconds 4\n", "interrupted", [&] {
            client.waitFor(
                [](const TraceEvents& t) {
                    return !events(t, "store_call").empty() &&
                           events(t, "store_call").back()->value("operation", "") == "purchase";
                },
                60);
            sandbox.stop();
        });
    ASSERT_TRUE(hasAlert(failed, kInterrupted)) << client.tail();
    const auto notes = shown(failed, "alert_note");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]->value("alert", ""), kInterrupted);
    EXPECT_EQ(shown(failed, "pending_mark").size(), 1u);
    EXPECT_FALSE(nothingPending(client.dataDir()));

    std::string error;
    ASSERT_TRUE(sandbox.start(&error)) << error;
    const TraceEvents& next = play("seconds 8\n", "pending-mark-gone");
    EXPECT_TRUE(hasAlert(next, kDone));
    EXPECT_EQ(shown(next, "pending_mark").size(), 1u);
    EXPECT_TRUE(hidden(next, "pending_mark"));
    EXPECT_TRUE(nothingPending(client.dataDir()));
}

// The store page link behind the review button only opens on a phone: the
// desktop says so with the same notice, instead of doing nothing.
TEST_F(PurchaseChromeWindow, AStoreLinkOnTheDesktopSaysItOpensOnAPhone) {
    const TraceEvents& t = play("seconds 4\nmessage gp_review:\nseconds 1\n", "phone-link-notice");
    const auto notices = shown(t, "notice");
    ASSERT_EQ(notices.size(), 1u) << client.tail();
    EXPECT_EQ(notices[0]->value("text", ""), "このリンクはスマートフォンのアプリで開きます。");
    const auto opened = events(t, "url_opened");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_FALSE(opened[0]->value("ok", true));
}

}  // namespace
