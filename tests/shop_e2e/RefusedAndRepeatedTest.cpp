// Two ways one charged purchase could be mishandled, end to end against the
// sandbox server: a registration refused with HTTP 200 and a non-zero code
// (as a server answers an expired session) must not lose the purchase, and
// a purchase registered twice (from the slot, then found still owned in the
// store) must be announced once.
#include "ShopE2E.h"

namespace shope2e {
namespace {

using RefusedAndRepeated = ShopE2E;

TEST_F(RefusedAndRepeated, ARefusedRegistrationIsCreditedAtTheNextStart) {
    std::string error;
    ASSERT_TRUE(sandbox->setFault("buy", "error_code", 9, &error)) << error;
    ASSERT_TRUE(start(purchase("quorvel.sp.100")));
    // The refusal's alert, and the chrome's line under it with the order id.
    const auto orderShown = [](const TraceEvents& t) {
        for (const Json* e : events(t, "chrome")) {
            if (e->value("piece", "") == "alert_note" && e->value("text", "").rfind("注文番号: SBX.", 0) == 0)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(client->waitFor([&](const TraceEvents& t) { return hasAlert(t, kRefused) && orderShown(t); }, 60))
        << client->tail();
    client->stop();
    Audit a = check();
    EXPECT_EQ(a.charged, 1);
    EXPECT_EQ(a.credited, 0);
    EXPECT_EQ(a.owned, 0);  // consumed: only the client keeps it

    ASSERT_TRUE(sandbox->clearFaults(&error)) << error;
    ASSERT_TRUE(settle()) << client->tail() << check().why;
    EXPECT_EQ(countAlerts(client->trace(), kDone), 1);
    a = check();
    EXPECT_TRUE(a.clean()) << a.why;
    EXPECT_EQ(a.credited, 1);
    EXPECT_EQ(a.balance, startBalance + points.at("quorvel.sp.100"));
}

TEST_F(RefusedAndRepeated, APurchaseRegisteredTwiceIsAnnouncedOnce) {
    ASSERT_TRUE(start(purchase("quorvel.sp.100", "store consume_fail\n")));
    ASSERT_TRUE(client->waitFor([](const TraceEvents& t) { return hasAlert(t, kConsumeFailed); }, 60));
    // The per-frame pass registers the saved receipt in this run.
    client->waitFor([](const TraceEvents& t) { return hasAlert(t, kDone); }, 30);
    client->stop();
    int done = countAlerts(client->trace(), kDone);
    int buys = shopRequests(client->trace(), "buy");
    std::size_t repeats = events(client->trace(), "purchase_repeat_answer").size();
    // Page loads find the purchase still owned: consumed and registered again.
    ASSERT_TRUE(settle()) << client->tail() << check().why;
    done += countAlerts(client->trace(), kDone);
    buys += shopRequests(client->trace(), "buy");
    repeats += events(client->trace(), "purchase_repeat_answer").size();
    EXPECT_EQ(buys, 2) << "registered from the slot, then again when found in the store";
    EXPECT_EQ(repeats, 1u);
    EXPECT_EQ(done, 1);
    const Audit a = check();
    EXPECT_TRUE(a.clean()) << a.why;
    EXPECT_EQ(a.credited, 1);
    EXPECT_EQ(a.balance, startBalance + points.at("quorvel.sp.100"));
}

}  // namespace
}  // namespace shope2e
