// Payments that complete later, end to end: the player chooses to pay later
// in the store, the client ends the purchase without consume or
// registration and shows the pending-payment mark; the store settles the
// payment later (while the client runs, while it is closed, or as a
// cancellation) and the client credits a completed one once, through its
// recovery, and never a cancelled or pending one.
#include "ShopE2E.h"

namespace shope2e {
namespace {

constexpr const char* kPendingNotice = "お支払いの完了を待っています。お支払いが済みしだい、ポイントは自動で届きます。";
constexpr const char* kStillPending = "この商品はお支払い待ちです。お支払いが済むまで、もう一度は購入できません。";
constexpr const char* kProduct = "quorvel.sp.500";

class PendingPayment : public ShopE2E {
protected:
    // Texts of one kind of the trace's events, in order.
    static std::vector<std::string> texts(const TraceEvents& t, const std::string& event) {
        std::vector<std::string> out;
        for (const Json* e : events(t, event)) out.push_back(e->value("text", ""));
        return out;
    }
    static bool has(const std::vector<std::string>& v, const std::string& text) {
        return std::find(v.begin(), v.end(), text) != v.end();
    }
    // The last state of the header's pending-payment mark: how many it stands for.
    static int markPayments(const TraceEvents& t) {
        int n = 0;
        for (const Json* e : events(t, "chrome"))
            if (e->value("piece", "") == "pending_payment_mark") n = e->value("payments", 0);
        return n;
    }
    static int storeCalls(const TraceEvents& t, const std::string& operation) {
        int n = 0;
        for (const Json* e : events(t, "store_call")) n += e->value("operation", "") == operation;
        return n;
    }
    // The landing, a purchase answered "pay later", and time for the
    // client to end it; `more` follows.
    std::string payLater(const std::string& more) const {
        return landing() + "store pay_later\nmessage product_id:" + kProduct + "\nseconds 2 real\n" + more;
    }
    std::string completedLine() const { return "お支払いが完了しました: サービスポイント 500"; }
};

// Pay later: a notice and the mark, nothing consumed, registered or
// credited. The payment completes while the client runs; the client looks
// again when it comes back to the foreground, and its recovery credits it
// once, with the completion alert and a line naming the pack.
TEST_F(PendingPayment, PayLaterThenCompletionWhileRunningIsCreditedOnceAndAnnounced) {
    ASSERT_TRUE(
        start(payLater("snapshot pending\nclick HeaderPanel\nseconds 1 real\n"
                       "store settle quorvel.sp.500 complete\napp background\nframes 1 real\n"
                       "app foreground\nseconds 20 real\n")));
    const std::string line = completedLine();
    ASSERT_TRUE(client->waitFor(
        [&](const TraceEvents& t) { return has(texts(t, "purchase_alert_note"), line) && markPayments(t) == 0; }, 60))
        << client->tail();
    client->stop();
    const TraceEvents& t = client->trace();
    EXPECT_TRUE(has(texts(t, "purchase_notice"), kPendingNotice));
    // The mark's tap said how many and which pack.
    EXPECT_TRUE(has(texts(t, "purchase_notice"),
                    "お支払い待ち 1件（サービスポイント 500）。お支払いが済みしだい、ポイントは自動で届きます。"));
    bool markShown = false;
    for (const Json* e : events(t, "chrome"))
        markShown = markShown || (e->value("piece", "") == "pending_payment_mark" && e->value("payments", 0) == 1);
    EXPECT_TRUE(markShown);
    // One consume, one registration: the completed payment's only.
    EXPECT_EQ(storeCalls(t, "consume"), 1);
    EXPECT_EQ(shopRequests(t, "buy"), 1);
    EXPECT_EQ(countAlerts(t, kDone), 1);
    EXPECT_FALSE(hasAlert(t, kCanceled)) << "a pending answer is no cancel";
    const Audit a = check();
    EXPECT_TRUE(a.clean()) << a.why;
    EXPECT_EQ(a.credited, 1);
    EXPECT_EQ(a.pending, 0);
    EXPECT_EQ(a.balance, startBalance + points.at(kProduct));
    EXPECT_EQ(lastWidget(t, "ServicePointText"), grouped(a.balance));
    EXPECT_TRUE(nothingPending());
}

// Completion while the client is closed (the store's control settles it):
// the next start credits it once and announces it.
TEST_F(PendingPayment, CompletionWhileClosedIsCreditedAtTheNextStart) {
    ASSERT_TRUE(start(payLater("")));
    ASSERT_TRUE(client->waitFor([](const TraceEvents& t) { return markPayments(t) == 1; }, 60)) << client->tail();
    client->stop();
    EXPECT_EQ(shopRequests(client->trace(), "buy"), 0);
    Audit a = check();
    EXPECT_EQ(a.pending, 1);
    EXPECT_EQ(a.charged, 0);
    EXPECT_EQ(a.balance, startBalance);

    std::string out;
    ASSERT_EQ(storeCommand(client->storeDir(), {"complete", kProduct}, &out), 0) << out;
    EXPECT_NE(out.find("purchased"), std::string::npos) << out;

    ASSERT_TRUE(start(landing() + "seconds 20 real\n"));
    const std::string line = completedLine();
    ASSERT_TRUE(client->waitFor([&](const TraceEvents& t) { return has(texts(t, "purchase_alert_note"), line); }, 60))
        << client->tail();
    client->stop();
    EXPECT_EQ(countAlerts(client->trace(), kDone), 1);
    a = check();
    EXPECT_TRUE(a.clean()) << a.why;
    EXPECT_EQ(a.credited, 1);
    EXPECT_EQ(a.balance, startBalance + points.at(kProduct));
}

// A cancelled payment: the mark goes with one chrome line, nothing credited.
TEST_F(PendingPayment, ACancelledPaymentTakesTheMarkAwayAndCreditsNothing) {
    ASSERT_TRUE(
        start(payLater("store settle quorvel.sp.500 cancel\napp background\nframes 1 real\n"
                       "app foreground\nseconds 5 real\n")));
    const std::string line = "お支払いがキャンセルされました: サービスポイント 500";
    ASSERT_TRUE(client->waitFor([&](const TraceEvents& t) { return has(texts(t, "purchase_notice"), line); }, 60))
        << client->tail();
    client->stop();
    const TraceEvents& t = client->trace();
    EXPECT_EQ(markPayments(t), 0);
    int lines = 0;
    for (const auto& n : texts(t, "purchase_notice")) lines += n == line;
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(storeCalls(t, "consume"), 0);
    EXPECT_EQ(shopRequests(t, "buy"), 0);
    // Each look (at start, then back in the foreground) cost one inventory
    // call: no page load, no shop call, no recovery pass after the first.
    std::size_t look = t.size();
    for (std::size_t i = 0; i < t.size() && look == t.size(); ++i)
        if (t[i].value("event", "") == "pending_watch") look = i;
    ASSERT_LT(look, t.size());
    int inventories = 0, loads = 0, calls = 0, looks = 0;
    for (std::size_t i = look; i < t.size(); ++i) {
        const std::string ev = t[i].value("event", "");
        looks += ev == "pending_watch";
        inventories += ev == "store_call" && t[i].value("operation", "") == "query_inventory";
        loads += ev == "page_load" || ev == "recovery_pass";
        calls += ev == "http_request";
    }
    EXPECT_GE(looks, 2);
    EXPECT_EQ(inventories, looks);
    EXPECT_EQ(loads, 0);
    EXPECT_EQ(calls, 0);
    const Audit a = check();
    EXPECT_TRUE(a.clean()) << a.why;
    EXPECT_EQ(a.cancelled, 1);
    EXPECT_EQ(a.credited, 0);
    EXPECT_EQ(a.balance, startBalance);
}

// A second purchase of a product whose payment is pending is refused before
// the shop is asked, with a notice.
TEST_F(PendingPayment, ASecondPurchaseOfAPendingProductIsRefusedBeforeTheShopIsAsked) {
    ASSERT_TRUE(start(payLater(std::string("message product_id:") + kProduct + "\nseconds 2 real\n")));
    ASSERT_TRUE(
        client->waitFor([](const TraceEvents& t) { return has(texts(t, "purchase_notice"), kStillPending); }, 60))
        << client->tail();
    client->stop();
    const TraceEvents& t = client->trace();
    EXPECT_EQ(shopRequests(t, "check_buy"), 1) << "only the first purchase asked the shop";
    EXPECT_EQ(storeCalls(t, "purchase"), 1);
    EXPECT_EQ(markPayments(t), 1);
    EXPECT_EQ(balance(), startBalance);
}

// A pending purchase sent to the shop server as if it were a receipt (a
// hand-made recovery: its signed data put into the client's receipt slot)
// is refused with the code for an unpaid purchase, and nothing is credited.
TEST_F(PendingPayment, APendingPurchaseSentByAHandMadeRecoveryIsRefusedWithItsCode) {
    std::string error;
    const std::string payload = sandbox->checkBuy(player, kProduct, &error);
    ASSERT_FALSE(payload.empty()) << error;
    ASSERT_TRUE(start(landing() + "store own_pending quorvel.sp.500 " + payload + "\nframes 2 real\n"));
    client->wait(30);
    const auto [data, signature] = storePurchaseData(client->storeDir(), kProduct);
    ASSERT_NE(data.find("\"purchaseState\":2"), std::string::npos) << data;
    ASSERT_TRUE(writeClientSettings(client->dataDir(),
                                    {{"product_id", kProduct},
                                     {"payload", payload},
                                     {"receipt", ""},
                                     {"signed_data", data},
                                     {"signature", signature}},
                                    &error))
        << error;
    ASSERT_TRUE(start(landing() + "seconds 5 real\n"));
    // The registration's answer: refused with code 12, the receipt then
    // kept among the refused ones.
    const auto buyEnded = [](const TraceEvents& t) -> const Json* {
        for (const Json* e : events(t, "shop_call_end"))
            if (e->value("call", "") == "ShopBuyApi") return e;
        return nullptr;
    };
    ASSERT_TRUE(client->waitFor([&](const TraceEvents& t) { return buyEnded(t) != nullptr; }, 60)) << client->tail();
    client->stop();
    const Json* end = buyEnded(client->trace());
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->value("status", ""), "OK");
    EXPECT_EQ(end->value("error_code", 0), 12) << end->dump();
    const Audit a = check();
    EXPECT_EQ(a.credited, 0);
    EXPECT_EQ(a.cancelledCredited, 0);
    EXPECT_EQ(a.balance, startBalance);
}

}  // namespace
}  // namespace shope2e
