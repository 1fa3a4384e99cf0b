// The crash matrix: the client is killed with SIGKILL at each step of a
// purchase and of a recovery pass, then started again on the same data
// folder, store and server until nothing is pending. Every purchase the
// store charged must end credited exactly once, with the balance shown.
#include <signal.h>

#include "ShopE2E.h"

namespace shope2e {
namespace {

struct CrashPoint {
    const char* name;
    // The trace line of the moment (every text in it) and which one.
    std::vector<std::string> killAfter;
    int count = 1;
    // A fault switch of the buy call during the purchase run ("" none).
    const char* buyFault = "";
    int faultSeconds = 0;
    // Several owned purchases recovered instead of one purchase.
    bool recovery = false;
    // What the kill left, to show the moment was hit: purchases of this
    // repeat still owned in the store, credited by the server, and whether
    // the client holds a receipt (-1: not checked).
    int ownedAtKill = -1;
    int creditedAtKill = -1;
    int pendingAtKill = -1;
};

void PrintTo(const CrashPoint& p, std::ostream* os) { *os << p.name; }

const std::string kStoreEvent = "\"event\":\"store_event\"";
const std::string kBuyRequest = "\"event\":\"http_request\"";
const std::string kBuyResult = "\"event\":\"http_result\"";
const std::string kBuyUrl = "/app/shop.php?action=buy\"";

const CrashPoint kPoints[] = {
    // The store charged and committed; its event has not been handled, so
    // no receipt is saved.
    {"AfterTheStoreCharged", {kStoreEvent, "\"name\":\"purchase_succeeded\""}, 1, "", 0, false, 1, 0, 0},
    // The receipt is saved and the consume asked, not yet done.
    {"AfterTheReceiptSave", {"\"event\":\"store_call\"", "\"operation\":\"consume\""}, 1, "", 0, false, 1, 0, 1},
    // The store consumed the product; the registration has not started.
    {"AfterConsume", {kStoreEvent, "\"name\":\"consume_succeeded\""}, 1, "", 0, false, 0, 0, 1},
    // The buy request is sent; the server holds its answer back (and, as
    // the client is gone when the wait ends, credits nothing).
    {"WhileTheBuyCallIsInFlight", {kBuyRequest, kBuyUrl}, 1, "delay", 3, false, 0, 0, 1},
    // The server credited the purchase and dropped the connection; the
    // client is killed as the outcome arrives, before it handles it.
    {"AfterTheServerCreditedBeforeTheAnswerWasRead", {kBuyResult, kBuyUrl}, 1, "credit_then_drop", 0, false, 0, 1, 1},
    // A recovery pass over three owned purchases: killed as the first
    // consume is asked (all three are in the client's backlog by then),
    // after the second consume (the store consumed all three at once), and
    // as the second registration is sent.
    {"DuringARecoveryPassAtTheFirstConsume",
     {"\"event\":\"store_call\"", "\"operation\":\"consume\""},
     1,
     "",
     0,
     true,
     3,
     0,
     1},
    {"DuringARecoveryPassAfterConsume2", {kStoreEvent, "\"name\":\"consume_succeeded\""}, 2, "", 0, true, 0, -1, 1},
    {"DuringARecoveryPassAtTheSecondBuy", {kBuyRequest, kBuyUrl}, 2, "", 0, true, -1, -1, 1},
};

class CrashMatrix : public ShopE2E, public ::testing::WithParamInterface<CrashPoint> {};

TEST_P(CrashMatrix, EveryChargedPurchaseIsCreditedOnceAfterARestart) {
    const CrashPoint& point = GetParam();
    constexpr int kRepeats = 3;
    std::int64_t expected = startBalance;
    int charged = 0;
    const char* products[] = {"quorvel.sp.100", "quorvel.sp.500", "quorvel.sp.1200"};
    for (int r = 0; r < kRepeats; ++r) {
        SCOPED_TRACE("repeat " + std::to_string(r + 1));
        std::string error;
        if (point.recovery) {
            std::string grants;
            for (const char* product : products) {
                const std::string payload = sandbox->checkBuy(player, product, &error);
                ASSERT_FALSE(payload.empty()) << error;
                grants += std::string("store own ") + product + " " + payload + "\n";
                expected += points.at(product);
                ++charged;
            }
            ASSERT_TRUE(start(grants + "frames 1\n"));
            ASSERT_EQ(client->wait(30), 0) << client->tail();
            ASSERT_TRUE(start(recovery(), point.killAfter, point.count));
        } else {
            if (*point.buyFault != '\0') {
                ASSERT_TRUE(sandbox->setFault("buy", point.buyFault, point.faultSeconds, &error)) << error;
            }
            const char* product = products[r % 3];
            ASSERT_TRUE(start(purchase(product), point.killAfter, point.count));
            expected += points.at(product);
            ++charged;
        }
        ASSERT_EQ(client->wait(90), 128 + SIGKILL) << "the run did not reach its crash point\n" << client->tail();
        ASSERT_TRUE(sandbox->clearFaults(&error)) << error;
        const Audit atKill = check();
        const int creditedBefore = charged - (point.recovery ? 3 : 1);
        if (point.ownedAtKill >= 0) {
            EXPECT_EQ(atKill.owned, point.ownedAtKill) << "at the kill";
        }
        if (point.creditedAtKill >= 0) {
            EXPECT_EQ(atKill.credited - creditedBefore, point.creditedAtKill) << "at the kill";
        }
        if (point.pendingAtKill >= 0) {
            EXPECT_EQ(!nothingPending(), point.pendingAtKill == 1) << "at the kill";
        }

        ASSERT_TRUE(settle()) << check().why << client->tail();
        const Audit a = check();
        EXPECT_TRUE(a.clean()) << a.why;
        EXPECT_EQ(a.charged, charged);
        EXPECT_EQ(a.credited, charged);
        EXPECT_EQ(a.owned, 0);
        EXPECT_EQ(a.balance, expected);
        EXPECT_EQ(lastWidget(client->trace(), "ServicePointText"), grouped(expected));
    }
}

INSTANTIATE_TEST_SUITE_P(Points, CrashMatrix, ::testing::ValuesIn(kPoints),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace shope2e
