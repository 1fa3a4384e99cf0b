// A process holding the store is killed (SIGKILL) at random moments while it
// buys and consumes: every purchase it was told is owned stays owned until
// its consume was asked for, every purchase it was told is consumed stays
// consumed, and every purchase left owned is whole and verifies.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "StoreFixture.h"
#include "platform/sandbox_store/PurchaseSigning.h"
#include "support/Process.h"

namespace {

using namespace platform::sandbox_store;

TEST(StoreCrashSafety, AKilledHolderLosesNoChargedPurchaseAndRevivesNoConsumedOne) {
    testsupport::TempDir temp;
    const auto dir = temp / "store";
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> killAfterMicros(2'000, 60'000);

    std::string error;
    auto verifier = SignatureVerifier::fromBase64(storetest::sandboxPublicKey(), error);
    ASSERT_TRUE(verifier) << error;

    // Each token's last reported step, across every run.
    std::map<std::string, std::string> last;
    std::size_t purchasesSeen = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        testsupport::Process holder;
        ASSERT_TRUE(holder.start({QUORVEL_STORE_HOLDER, dir.string()}, testsupport::Sink::pipe(),
                                 testsupport::Sink::inherit(), &error))
            << error;
        std::this_thread::sleep_for(std::chrono::microseconds(killAfterMicros(rng)));
        const int status = holder.kill();
        ASSERT_EQ(status, 128 + SIGKILL) << "the holder ended by itself with status " << status;

        std::istringstream lines(holder.readAll());
        std::string step, token;
        while (lines >> step >> token) {
            if (step == "owned" && !last.contains(token)) ++purchasesSeen;
            last[token] = step;
        }

        auto db = StoreDatabase::open(dir, error);
        ASSERT_TRUE(db) << error;
        std::vector<engine::StorePurchase> owned;
        ASSERT_TRUE(db->owned(owned, error)) << error;
        ASSERT_LE(owned.size(), 1u);
        std::set<std::string> ownedTokens;
        for (const auto& p : owned) {
            ownedTokens.insert(p.purchaseToken);
            EXPECT_TRUE(verifier->verify(p.originalJson, p.signature)) << "a purchase left whole";
            EXPECT_NE(p.originalJson.find(p.purchaseToken), std::string::npos);
        }
        for (const auto& [t, s] : last) {
            if (s == "owned") {
                EXPECT_TRUE(ownedTokens.contains(t)) << "an owned purchase was lost: " << t;
            } else if (s == "consumed") {
                EXPECT_FALSE(ownedTokens.contains(t)) << "a consumed purchase came back: " << t;
            }
        }
    }
    // The kills must have come while the holder was at work.
    EXPECT_GT(purchasesSeen, 0u);
}

}  // namespace
