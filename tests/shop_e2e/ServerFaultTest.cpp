// The shop server misbehaving while a purchase registers: each fault switch
// of the buy call, and the server gone for a while. The client must not
// crash, must give every call one outcome, keep the receipt until a
// registration is answered, back off its retries, show one failure alert
// per pending receipt, and credit the purchase once when the server answers.
#include <cstdio>
#include <cstdlib>

#include "ShopE2E.h"

namespace shope2e {
namespace {

struct FaultCase {
    const char* fault;
    const char* call;   // "buy", or "all" (refuse is for every call)
    const char* alert;  // the failure alert; nullptr: the call succeeds
    double window;      // seconds the fault stays on
    int seconds = 0;    // delay: its seconds; redirect: its status
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.fault; }

const FaultCase kFaults[] = {
    {"refuse", "all", kInterrupted, 5},
    {"http500", "buy", kInterrupted, 5},
    {"close", "buy", kInterrupted, 5},
    {"hang", "buy", kTimedOut, 13},
    {"not_json", "buy", kInterrupted, 5},
    {"no_error_code", "buy", kInterrupted, 5},
    {"credit_then_drop", "buy", kInterrupted, 5},
    {"delay", "buy", nullptr, 0, 2},
    // A redirect to another host is never followed: the session key and the
    // signed purchase reach the shop host only.
    {"redirect", "buy", kInterrupted, 5, 302},
    {"redirect", "buy", kInterrupted, 5, 307},
    {"redirect", "buy", kInterrupted, 5, 308},
};

// The error lines that name a refused redirect of a buy call.
int redirectLines(const TraceEvents& t, int status) {
    const std::string wanted = "HTTP " + std::to_string(status) + " redirect to redirect.invalid refused";
    int n = 0;
    for (const Json* e : events(t, "log"))
        if (e->value("level", "") == "error" && e->value("text", "").find(wanted) != std::string::npos) ++n;
    return n;
}

// Every request has its one outcome (the last may still be in flight).
void expectOneOutcomePerCall(const TraceEvents& t, const std::string& action, bool lastMayRun) {
    const int requests = shopRequests(t, action);
    const int outcomes = static_cast<int>(shopOutcomes(t, action).size());
    EXPECT_LE(outcomes, requests);
    EXPECT_GE(outcomes, requests - (lastMayRun ? 1 : 0));
}

// The purchase has reached the store; the registration is next.
bool purchaseAsked(const TraceEvents& t) {
    for (const Json* e : events(t, "store_call"))
        if (e->value("operation", "") == "purchase") return true;
    return false;
}

class ServerFault : public ShopE2E, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ServerFault, ReceiptKeptUntilAnsweredThenCreditedOnce) {
    const FaultCase& c = GetParam();
    ASSERT_TRUE(start(purchase("quorvel.sp.100", "store delay 1 seconds\n")));
    ASSERT_TRUE(client->waitFor(purchaseAsked, 60)) << client->tail();
    std::string error;
    ASSERT_TRUE(sandbox->setFault(c.call, c.fault, c.seconds, &error)) << error;

    if (c.alert != nullptr) {
        ASSERT_TRUE(client->waitFor([&](const TraceEvents& t) { return hasAlert(t, c.alert); }, 60)) << client->tail();
        std::this_thread::sleep_for(std::chrono::duration<double>(c.window));
        ASSERT_TRUE(client->running()) << client->tail();
        const TraceEvents& t = client->trace();
        EXPECT_EQ(countAlerts(t, c.alert), 1) << "one failure alert per pending receipt";
        EXPECT_FALSE(hasAlert(t, kDone));
        EXPECT_FALSE(nothingPending()) << "the receipt stays until a registration is answered";
        // Retries back off (1 s, 2 s, 4 s ...): a handful in the window,
        // never one per frame.
        const int tries = shopRequests(t, "buy");
        EXPECT_GE(tries, 1);
        EXPECT_LE(tries, 5) << "retries must back off";
        expectOneOutcomePerCall(t, "buy", true);
        if (std::string(c.fault) == "redirect") {
            EXPECT_GE(redirectLines(t, c.seconds), 1) << client->tail();
            EXPECT_LE(redirectLines(t, c.seconds), tries) << "one line per refused call";
        }
        ASSERT_TRUE(sandbox->clearFaults(&error)) << error;
    }
    ASSERT_TRUE(client->waitFor([](const TraceEvents& t) { return hasAlert(t, kDone); }, 60)) << client->tail();
    ASSERT_TRUE(client->waitFor(
        [&](const TraceEvents& t) {
            return lastWidget(t, "ServicePointText") == grouped(startBalance + points.at("quorvel.sp.100"));
        },
        10));
    client->stop();
    expectOneOutcomePerCall(client->trace(), "buy", false);
    const Audit a = check();
    EXPECT_TRUE(a.clean()) << a.why;
    EXPECT_EQ(a.credited, 1);
    EXPECT_EQ(a.balance, startBalance + points.at("quorvel.sp.100"));
    EXPECT_TRUE(nothingPending());
}

INSTANTIATE_TEST_SUITE_P(Switches, ServerFault, ::testing::ValuesIn(kFaults), [](const auto& p) {
    const std::string name = p.param.fault;
    return name == "redirect" ? name + std::to_string(p.param.seconds) : name;
});

// The server stops while the registration is due and comes back on the
// same port with the same data. The outage is a minute with
// QUORVEL_SHOP_OUTAGE_SECONDS=60; CI uses a few seconds, which exercises
// the same failures, back-off and return.
class ServerOutage : public ShopE2E {};

TEST_F(ServerOutage, ServerDownThenBackCreditsThePurchaseOnce) {
    const char* env = std::getenv("QUORVEL_SHOP_OUTAGE_SECONDS");
    const double outage = env != nullptr ? std::atof(env) : 6;
    // The store's answer waits long enough for the server to be stopped
    // first, also on a loaded machine.
    ASSERT_TRUE(start(purchase("quorvel.sp.100", "store delay 3 seconds\n")));
    ASSERT_TRUE(client->waitFor(purchaseAsked, 60)) << client->tail();
    sandbox->stop();
    ASSERT_TRUE(client->waitFor([](const TraceEvents& t) { return hasAlert(t, kInterrupted); }, 60)) << client->tail();
    std::this_thread::sleep_for(std::chrono::duration<double>(outage));
    ASSERT_TRUE(client->running()) << client->tail();
    const int triesWhileDown = shopRequests(client->trace(), "buy");
    EXPECT_FALSE(nothingPending());
    std::string error;
    ASSERT_TRUE(sandbox->start(&error)) << error;
    const auto back = std::chrono::steady_clock::now();

    // Back-off caps at five minutes; a minute's outage gives the next retry
    // within about a minute after the return.
    ASSERT_TRUE(client->waitFor([](const TraceEvents& t) { return hasAlert(t, kDone); }, outage + 60))
        << client->tail();
    const double toCredit = std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count();
    // The new balance comes back through the page a frame after the alert.
    const std::string shown = grouped(startBalance + points.at("quorvel.sp.100"));
    EXPECT_TRUE(
        client->waitFor([&](const TraceEvents& tr) { return lastWidget(tr, "ServicePointText") == shown; }, 10));
    client->stop();
    const TraceEvents& t = client->trace();
    std::printf("outage of %.0f s: %d buy calls while the server was down, registered %.1f s after its return\n",
                outage, triesWhileDown, toCredit);
    EXPECT_EQ(countAlerts(t, kInterrupted), 1);
    // Doubling from 1 s: about log2(outage) + 2 tries while it was down.
    int bound = 3;
    for (double s = 1; s < outage; s *= 2) ++bound;
    EXPECT_LE(triesWhileDown, bound);
    expectOneOutcomePerCall(t, "buy", false);
    const Audit a = check();
    EXPECT_TRUE(a.clean()) << a.why;
    EXPECT_EQ(a.credited, 1);
    EXPECT_EQ(lastWidget(t, "ServicePointText"), shown);
}

}  // namespace
}  // namespace shope2e
