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

TEST(ShopHarness, AuditCountsLostTwiceAndStrangers) {
    const Player p{"u1", "s", 7};
    const std::vector<StoreRecord> store = {{"t1", "sp_100", true}, {"t2", "sp_500", false}, {"t3", "sp_100", true}};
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
