// The store of a platform without billing answers every operation with its
// failure event, and the catalogue is read strictly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StoreFixture.h"
#include "platform/sandbox_store/UnsupportedStore.h"

namespace {

using namespace platform::sandbox_store;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(UnsupportedStore, EveryOperationAnswersWithItsFailureEventLater) {
    engine::Engine e;
    std::vector<std::string> trace;
    e.trace().setSink([&](const std::string& l) { trace.push_back(l); });
    storetest::RecordingListener listener;
    UnsupportedStore store(e, "iphone");
    store.setListener(&listener);
    store.init("key");
    store.setAutoVerifySignatures(true);
    store.queryInventory({"quorvel.sp.100"});
    store.purchaseProduct("quorvel.sp.100", "payload");
    store.consumeProduct("quorvel.sp.100");
    // Like init and setAutoVerifySignatures, this call is traced, yet unbind and
    // setAutoVerifySignatures queue no event of their own.
    store.unbind();
    // Failures are queued, not reported from inside the call, so the listener hears nothing until
    // dispatchEvents runs.
    EXPECT_THAT(listener.events, IsEmpty());
    e.dispatchEvents();
    EXPECT_THAT(listener.events,
                ElementsAre("billing_not_supported", "inventory_failed", "purchase_failed 3", "consume_failed"));
    // Each failure overwrites the listener's error, so this is the text of the last one,
    // consume_failed.
    EXPECT_THAT(listener.error, HasSubstr("not supported on iphone"));
    // Six calls from init to unbind plus the four events above make 10 lines; setListener adds
    // none.
    EXPECT_EQ(trace.size(), 10u) << "six operations and four events";
}

TEST(ProductCatalogue, ReadsTheSharedFileAndRefusesMalformedOnes) {
    std::string error;
    auto c = ProductCatalogue::load(storetest::sandboxFile("products.json"), error);
    ASSERT_TRUE(c) << error;
    ASSERT_EQ(c->products().size(), 3u);
    EXPECT_EQ(c->find("quorvel.sp.500")->points, 500);
    EXPECT_EQ(c->find("quorvel.sp.500")->bonus, 25) << "the 500 pack credits 525";
    EXPECT_EQ(c->find("quorvel.sp.100")->bonus, 0);
    // Ids match by exact case, and an unknown id gives null, which the dereferences around this
    // line rely on not getting.
    EXPECT_EQ(c->find("QUORVEL.SP.500"), nullptr);
    EXPECT_EQ(productDetails(*c->find("quorvel.sp.1200")).price, "¥1,200");

    // In order: empty text, a top level that is no object, products that is no array, missing
    // number fields, an empty id, and an id used twice.
    for (const char* bad : {"", "[]", R"({"products": {}})", R"({"products": [{"product_id": "a", "title": "A"}]})",
                            R"({"products": [{"product_id": "", "title": "A", "price": 1, "points": 1, "bonus": 0}]})",
                            R"({"products": [{"product_id": "a", "title": "A", "price": 1, "points": 1, "bonus": 0},
                                             {"product_id": "a", "title": "B", "price": 2, "points": 2, "bonus": 0}]})"}) {
        // Cleared so that a message left by the previous case cannot pass for this one's.
        error.clear();
        EXPECT_FALSE(ProductCatalogue::parse(bad, error)) << bad;
        EXPECT_NE(error, "") << bad;
    }
    EXPECT_FALSE(ProductCatalogue::load("/nonexistent/products.json", error));
}

}  // namespace
