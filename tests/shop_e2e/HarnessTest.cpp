// The harness's own moving parts that need no shop: a child program ended
// with SIGKILL is reaped and reported; the audit's counts.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "ShopHarness.h"

namespace shope2e {
namespace {

TEST(ShopHarness, ChildIsKilledReapedAndReported) {
    Workspace ws("harness");
    Child sleeper;
    std::string error;
    ASSERT_TRUE(sleeper.start({"/bin/sleep", "30"}, ws / "out", ws / "err", &error)) << error;
    EXPECT_TRUE(sleeper.running());
    EXPECT_EQ(sleeper.wait(0.05), -1);
    EXPECT_EQ(sleeper.kill(), 128 + SIGKILL);
    EXPECT_FALSE(sleeper.running());
}

// The sandbox as the harness drives it: a player with its id, a payload
// over HTTPS with the generated CA, fault switches, the ledger, and a
// restart on the same ports and data that keeps the player.
TEST(ShopHarness, SandboxPlayerPayloadFaultsLedgerAndRestart) {
    Workspace ws("harness");
    Sandbox sandbox(ws / "server");
    std::string error;
    ASSERT_TRUE(sandbox.start(&error)) << error;
    const Player p = sandbox.newPlayer(&error);
    ASSERT_GE(p.userId, 1) << error;
    EXPECT_EQ(sandbox.checkBuy(p, "quorvel.sp.100", &error).size(), 32u) << error;
    EXPECT_TRUE(sandbox.setFault("buy", "delay", 2, &error)) << error;
    EXPECT_FALSE(sandbox.setFault("buy", "no-such-fault"));
    EXPECT_TRUE(sandbox.clearFaults(&error)) << error;
    auto ledger = sandbox.ledger(&error);
    ASSERT_TRUE(ledger.has_value()) << error;
    const Audit before = audit({}, *ledger, p);
    EXPECT_GE(before.balance, 0);

    const std::string shop = sandbox.shopUrl();
    ASSERT_TRUE(sandbox.setBalance(p, 1234, &error)) << error;  // a restart
    EXPECT_EQ(sandbox.shopUrl(), shop);
    EXPECT_EQ(audit({}, sandbox.ledger().value_or(Json::object()), p).balance, 1234);
    EXPECT_FALSE(sandbox.resume(p, &error).session.empty()) << error;
}

TEST(ShopHarness, AuditCountsLostTwiceAndStrangers) {
    const Player p{"u1", "s", 7};
    const std::vector<StoreRecord> store = {
        {"t1", "quorvel.sp.100", true}, {"t2", "quorvel.sp.500", false}, {"t3", "quorvel.sp.100", true}};
    const Json ledger = Json::parse(R"({"credits":[
        {"purchase_token":"t1","user_id":7},
        {"purchase_token":"t3","user_id":7},{"purchase_token":"t3","user_id":7},
        {"purchase_token":"t9","user_id":7},{"purchase_token":"t2","user_id":8}],
        "balances":[{"user_id":8,"service_p":10},{"user_id":7,"service_p":1500}]})");
    const Audit a = audit(store, ledger, p);
    EXPECT_EQ(a.charged, 3);
    EXPECT_EQ(a.credited, 2);
    EXPECT_EQ(a.lost, 1);      // t2: credited to another player only
    EXPECT_EQ(a.twice, 1);     // t3
    EXPECT_EQ(a.stranger, 1);  // t9
    EXPECT_EQ(a.owned, 1);
    EXPECT_EQ(a.balance, 1500);
    EXPECT_FALSE(a.clean());
    EXPECT_EQ(grouped(1234567), "1,234,567");
    EXPECT_EQ(grouped(0), "0");
    EXPECT_EQ(grouped(999), "999");
}

}  // namespace
}  // namespace shope2e
