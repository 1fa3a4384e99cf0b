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
             "5-registration-failed", false, [&] {
                 client.waitFor(
                     [](const TraceEvents& t) {
                         return !events(t, "store_call").empty() &&
                                events(t, "store_call").back()->value("operation", "") == "purchase";
                     },
                     60);
                 sandbox.stop();
             });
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

}  // namespace
