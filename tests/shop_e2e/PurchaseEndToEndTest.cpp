// A purchase end to end over HTTPS against the sandbox shop server and the
// sandbox store: each path of the flow, its failure handling, and the
// recovery of receipts and owned purchases, read from the client's trace,
// the store's records and the server's ledger.
#include "ShopE2E.h"

namespace shope2e {
namespace {

class PurchaseFlow : public ShopE2E {};

// The whole way: check_buy, the store's purchase, the durable receipt,
// consume, buy, the alert, the new balance through the bridge to the header,
// the page reloaded; and a product id written with capital letters buys the
// catalogue's lower-case product.
TEST_F(PurchaseFlow, PurchaseEndToEndCreditsOnceShowsTheBalanceAndReloadsThePage) {
    struct Case {
        const char* asked;
        const char* bought;
    };
    std::int64_t expected = startBalance;
    for (const Case c : {Case{"quorvel.sp.100", "quorvel.sp.100"}, Case{"QUORVEL.SP.500", "quorvel.sp.500"}}) {
        SCOPED_TRACE(c.asked);
        expected += points.at(c.bought);
        ASSERT_TRUE(start(purchase(c.asked)));
        ASSERT_TRUE(client->waitFor(endedShowing(grouped(expected)), 60)) << client->tail();
        client->stop();
        const TraceEvents& t = client->trace();
        EXPECT_EQ(countAlerts(t, kDone), 1);
        EXPECT_EQ(shopRequests(t, "check_buy"), 1);
        EXPECT_EQ(shopRequests(t, "buy"), 1);
        bool boughtLower = false;
        for (const Json* e : events(t, "store_call"))
            if (e->value("operation", "") == "purchase") boughtLower = e->value("product_id", "") == c.bought;
        EXPECT_TRUE(boughtLower);
        EXPECT_EQ(messages(t, "service_p:"), std::vector<std::string>{"service_p:" + grouped(expected)});
        EXPECT_EQ(lastWidget(t, "ServicePointText"), grouped(expected));
        EXPECT_EQ(events(t, "page_load").back()->value("url", ""), shownShopPage());
        const Audit a = check();
        EXPECT_TRUE(a.clean()) << a.why;
        EXPECT_EQ(a.owned, 0);
        EXPECT_EQ(a.balance, expected);
        EXPECT_TRUE(nothingPending());
    }
    EXPECT_EQ(check().credited, 2);
}

// A balance of 1234567 after the purchase is sent to the page grouped.
TEST_F(PurchaseFlow, BalanceIsSentGroupedByThrees) {
    std::string error;
    ASSERT_TRUE(sandbox->setBalance(player, 1234567 - points.at("quorvel.sp.100"), &error)) << error;
    ASSERT_TRUE(start(purchase("quorvel.sp.100")));
    ASSERT_TRUE(client->waitFor(endedShowing("1,234,567"), 60)) << client->tail();
    client->stop();
    EXPECT_EQ(messages(client->trace(), "service_p:"), std::vector<std::string>{"service_p:1,234,567"});
    EXPECT_EQ(lastWidget(client->trace(), "ServicePointText"), "1,234,567");
}

// The store's screen says no (a cancel, a failure with a response code):
// the cancel alert, nothing charged, nothing sent to buy, nothing pending.
TEST_F(PurchaseFlow, StoreCancelOrFailureChargesNothing) {
    for (const char* step : {"store cancel\n", "store fail 6\n"}) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(start(purchase("quorvel.sp.100", step)));
        ASSERT_TRUE(client->waitFor([](const TraceEvents& t) { return hasAlert(t, kCanceled); }, 60));
        // A few frames more: nothing else may follow.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        client->stop();
        EXPECT_EQ(shopRequests(client->trace(), "buy"), 0);
        EXPECT_TRUE(storeRecords(client->storeDir()).empty());
        EXPECT_TRUE(nothingPending());
        EXPECT_EQ(balance(), startBalance);
    }
}

// check_buy refused by the server (an unknown product), failed (HTTP 500)
// or timed out (never answered): the purchase ends quietly, nothing bought.
TEST_F(PurchaseFlow, CheckBuyRefusedFailedOrTimedOutEndsQuietly) {
    struct Case {
        const char* product;
        const char* fault;
        const char* outcome;
        double wait;
    };
    for (const Case c : {Case{"quorvel.sp.999", "none", "success", 30}, Case{"quorvel.sp.100", "http500", "failed", 30},
                         Case{"quorvel.sp.100", "hang", "timeout", 40}}) {
        SCOPED_TRACE(c.fault);
        std::string error;
        ASSERT_TRUE(sandbox->setFault("check_buy", c.fault, 0, &error)) << error;
        ASSERT_TRUE(start(purchase(c.product)));
        ASSERT_TRUE(client->waitFor([](const TraceEvents& t) { return !shopOutcomes(t, "check_buy").empty(); }, c.wait))
            << client->tail();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        client->stop();
        const TraceEvents& t = client->trace();
        EXPECT_EQ(shopOutcomes(t, "check_buy"), std::vector<std::string>{c.outcome});
        EXPECT_TRUE(events(t, "alert").empty());
        EXPECT_TRUE(events(t, "store_call").empty() || [&] {
            for (const Json* e : events(t, "store_call"))
                if (e->value("operation", "") == "purchase") return false;
            return true;
        }());
        EXPECT_TRUE(storeRecords(client->storeDir()).empty());
    }
}

// The consume fails: its alert, and the charged purchase stays owned and
// pending until recovery consumes and registers it, once.
TEST_F(PurchaseFlow, ConsumeFailureKeepsThePurchaseUntilRecoveryRegistersIt) {
    ASSERT_TRUE(start(purchase("quorvel.sp.100", "store consume_fail\n")));
    ASSERT_TRUE(client->waitFor([](const TraceEvents& t) { return hasAlert(t, kConsumeFailed); }, 60));
    client->kill();
    Audit a = check();
    EXPECT_EQ(a.charged, 1);
    EXPECT_FALSE(nothingPending());
    ASSERT_TRUE(settle()) << client->tail() << check().why;
    a = check();
    EXPECT_TRUE(a.clean()) << a.why;
    EXPECT_EQ(a.credited, 1);
    EXPECT_EQ(a.balance, startBalance + points.at("quorvel.sp.100"));
}

// The server refuses the registration (the session changed to another
// player while the store screen was up): the refusal alert, the receipt
// cleared, the page still reloaded.
TEST_F(PurchaseFlow, RegistrationRefusedByTheServerClearsTheReceipt) {
    std::string error;
    const Player other = sandbox->newPlayer(&error);
    ASSERT_FALSE(other.session.empty()) << error;
    ASSERT_TRUE(start(landing() +
                      "store delay 4 seconds\nmessage product_id:quorvel.sp.100\nseconds 2 real\nmessage sess:" +
                      other.session + "\nseconds 60 real\n"));
    ASSERT_TRUE(client->waitFor(ended, 60)) << client->tail();
    client->stop();
    EXPECT_TRUE(hasAlert(client->trace(), kRefused));
    EXPECT_TRUE(nothingPending());
    EXPECT_EQ(balance(), startBalance);
}

// Recovery: a receipt left by an earlier run (killed after the store
// charged and the receipt was saved) is registered once the session is
// known; several owned purchases (granted by the store with payloads the
// server issued) are each consumed and registered once; a product owned
// with a payload the server never issued is refused and leaves nothing
// pending.
TEST_F(PurchaseFlow, RecoveryRegistersLeftReceiptsAndEveryOwnedPurchase) {
    ASSERT_TRUE(start(purchase("quorvel.sp.100"), {"\"event\":\"store_call\"", "\"operation\":\"consume\""}));
    EXPECT_EQ(client->wait(60), 128 + SIGKILL);
    EXPECT_FALSE(nothingPending());
    ASSERT_TRUE(settle()) << check().why;
    EXPECT_GE(countAlerts(client->trace(), kDone), 1);

    std::string grants;
    for (const char* product : {"quorvel.sp.500", "quorvel.sp.1200"}) {
        std::string error;
        const std::string payload = sandbox->checkBuy(player, product, &error);
        ASSERT_FALSE(payload.empty()) << error;
        grants += std::string("store own ") + product + " " + payload + "\n";
    }
    ASSERT_TRUE(start(grants + "frames 1\n"));
    ASSERT_EQ(client->wait(30), 0);
    EXPECT_EQ(check().owned, 2);
    ASSERT_TRUE(settle()) << check().why;
    const Audit a = check();
    EXPECT_TRUE(a.clean()) << a.why;
    EXPECT_EQ(a.credited, 3);
    EXPECT_EQ(a.balance,
              startBalance + points.at("quorvel.sp.100") + points.at("quorvel.sp.500") + points.at("quorvel.sp.1200"));

    ASSERT_TRUE(start("store own quorvel.sp.100 not-a-payload\nframes 1\n"));
    ASSERT_EQ(client->wait(30), 0);
    ASSERT_TRUE(start(recovery()));
    ASSERT_TRUE(client->waitFor([&](const TraceEvents&) { return check().owned == 0 && nothingPending(); }, 60));
    client->stop();
    EXPECT_EQ(check().credited, 3);
    EXPECT_EQ(balance(), a.balance);
    EXPECT_FALSE(hasAlert(client->trace(), kRefused));  // recovery mode shows no failure
}

// A second purchase while the first one's registration keeps failing: the
// first receipt must not be overwritten; after a crash and the server's
// return both are credited, once each.
TEST_F(PurchaseFlow, ANewPurchaseWhileAReceiptIsPendingLosesNeither) {
    std::string error;
    ASSERT_TRUE(sandbox->setFault("buy", "http500", 0, &error)) << error;
    ASSERT_TRUE(start(landing() + "message product_id:quorvel.sp.100\nseconds 3 real\n"
                                  "message product_id:quorvel.sp.500\nseconds 60 real\n"));
    ASSERT_TRUE(client->waitFor(
        [](const TraceEvents& t) {
            int stored = 0;
            for (const Json* e : events(t, "store_event")) stored += e->value("name", "") == "purchase_succeeded";
            return stored == 2 && countAlerts(t, kInterrupted) == 2;
        },
        60))
        << client->tail();
    client->kill();
    EXPECT_EQ(check().charged, 2);
    EXPECT_EQ(check().credited, 0);
    ASSERT_TRUE(sandbox->clearFaults(&error)) << error;
    ASSERT_TRUE(settle()) << check().why;
    const Audit a = check();
    EXPECT_TRUE(a.clean()) << a.why;
    EXPECT_EQ(a.credited, 2);
    EXPECT_EQ(a.balance, startBalance + points.at("quorvel.sp.100") + points.at("quorvel.sp.500"));
}

}  // namespace
}  // namespace shope2e
