// I/O faults under the sandbox store's file: every write, sync and lock of a
// purchase and of a consume fails in turn, until one gets through without a
// fault. The event says whether the operation happened; after a failure the
// file holds the purchase as it was before or after, never a part of it, and
// the same store does the operation once the fault is gone.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "StoreFixture.h"
#include "support/FaultyFileLayer.h"

namespace {

using namespace platform::sandbox_store;
using sqlitefault::Op;
using storetest::StoreTest;

constexpr const char* kProduct = "quorvel.sp.100";

// The developer payloads of the purchases the file holds owned ("" for
// none), read through a connection of its own.
std::string ownedIn(const std::filesystem::path& dir) {
    std::string error;
    auto db = StoreDatabase::open(dir, error);
    EXPECT_TRUE(db) << error;
    std::vector<engine::StorePurchase> owned;
    if (!db || !db->owned(owned, error)) return "unreadable: " + error;
    std::string payloads;
    for (const auto& p : owned) payloads += (payloads.empty() ? "" : ",") + p.developerPayload;
    return payloads;
}

TEST_F(StoreTest, EachFailingWriteSyncAndLockOfAPurchaseOrAConsumeLeavesTheOldOrTheNewRecord) {
    struct Operation {
        const char* name;
        std::function<void(SandboxStore&)> prepare;
        std::function<void(SandboxStore&)> run;
        std::string done;    // the last event of the operation when it happened
        std::string failed;  // its event when it did not
        std::string before;  // the owned purchases' payloads before it
        std::string after;   // and after it
    };
    const Operation operations[] = {
        {"purchase", [](SandboxStore&) {}, [](SandboxStore& s) { s.purchaseProduct(kProduct, "new"); },
         std::string("purchase_succeeded ") + kProduct, "purchase_failed 6", "", "new"},
        {"consume",
         [](SandboxStore& s) {
             std::string error;
             ASSERT_TRUE(s.grantOwned(kProduct, "old", error)) << error;
         },
         [](SandboxStore& s) { s.consumeProduct(kProduct); }, std::string("consume_succeeded ") + kProduct,
         "consume_failed", "old", ""},
    };
    for (const Operation& operation : operations) {
        for (Op op : {Op::Write, Op::Sync, Op::Lock}) {
            const char* opName = op == Op::Write ? "write" : op == Op::Sync ? "sync" : "lock";
            bool doneWithoutFault = false;
            int failures = 0;
            for (int n = 1; n <= 200 && !doneWithoutFault; ++n) {
                SCOPED_TRACE(std::string(operation.name) + ", failing " + opName + " #" + std::to_string(n));
                const auto dir = temp / (std::string(operation.name) + "-" + opName + "-" + std::to_string(n));
                sqlitefault::FaultyFileLayer layer;
                auto store = openStore(nullptr, dir);
                operation.prepare(*store);
                listener.take();

                layer.failAt(op, n);
                operation.run(*store);
                const bool hit = layer.hit();
                layer.disarm();
                const std::vector<std::string> events = deliverAndTake();
                ASSERT_FALSE(events.empty());
                if (events.back() == operation.done) {
                    store.reset();
                    EXPECT_EQ(ownedIn(dir), operation.after);
                    doneWithoutFault = !hit;
                    continue;
                }
                ASSERT_TRUE(hit) << "failed without a fault: " << listener.error;
                EXPECT_EQ(events.back(), operation.failed) << listener.error;
                ++failures;
                const std::string inFile = ownedIn(dir);
                EXPECT_TRUE(inFile == operation.before || inFile == operation.after) << inFile;
                if (inFile != operation.before) continue;
                // The same store does it once the fault is gone.
                operation.run(*store);
                EXPECT_EQ(deliverAndTake().back(), operation.done) << listener.error;
                store.reset();
                EXPECT_EQ(ownedIn(dir), operation.after);
            }
            EXPECT_TRUE(doneWithoutFault) << operation.name << ", " << opName << ": never got through";
            EXPECT_GT(failures, 0) << operation.name << ": no " << opName << " fault failed it";
        }
    }
}

}  // namespace
