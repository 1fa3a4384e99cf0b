// The sandbox store and the sandbox shop server read products.json by one
// rule: each file below gets the same verdict from both, and the store keeps
// the ids as written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "Catalogue.h"
#include "StoreFixture.h"
#include "platform/sandbox_store/ProductCatalogue.h"

namespace {

using platform::sandbox_store::ProductCatalogue;
using ::testing::HasSubstr;

// The server's verdict: empty when it reads the file, else its error.
std::optional<std::string> serverError(const std::string& json) {
    try {
        sandbox::Catalogue::parse(json);
        return std::nullopt;
    } catch (const std::runtime_error& e) {
        return std::string(e.what());
    }
}

std::string products(const std::string& rows) { return R"({"products": [)" + rows + "]}"; }

TEST(CatalogueRule, TheStoreAndTheServerAcceptAndRefuseTheSameFiles) {
    const std::string good = R"({"product_id": "sp.100", "title": "SP", "price": 120, "points": 100, "bonus": 5})";
    struct Case {
        const char* what;
        std::string json;
        const char* error;  // null: read
    };
    const Case cases[] = {
        {"a good product", products(good), nullptr},
        {"no products", products(""), nullptr},
        {"price 0 and no bonus", products(R"({"product_id": "a", "title": "A", "price": 0, "points": 1, "bonus": 0})"),
         nullptr},
        {"not JSON", "{", "not a JSON object"},
        {"a list of products at the top", "[]", "not a JSON object"},
        {"a product that is not an object", products("1"), "product 0: not an object"},
        {"a negative price", products(R"({"product_id": "a", "title": "A", "price": -1, "points": 1, "bonus": 0})"),
         "\"price\" is not a whole number from 0 up"},
        {"a price with decimals",
         products(R"({"product_id": "a", "title": "A", "price": 1.5, "points": 1, "bonus": 0})"), "\"price\""},
        {"a price beyond an int",
         products(R"({"product_id": "a", "title": "A", "price": 3000000000, "points": 1, "bonus": 0})"), "\"price\""},
        {"negative points", products(R"({"product_id": "a", "title": "A", "price": 1, "points": -1, "bonus": 0})"),
         "\"points\""},
        {"no bonus", products(R"({"product_id": "a", "title": "A", "price": 1, "points": 1})"), "no \"bonus\""},
        {"no points", products(R"({"product_id": "a", "title": "A", "price": 1, "bonus": 0})"), "no \"points\""},
        {"a number for a title", products(R"({"product_id": "a", "title": 5, "price": 1, "points": 1, "bonus": 0})"),
         "\"title\" is not a text"},
        {"an empty id", products(R"({"product_id": "", "title": "A", "price": 1, "points": 1, "bonus": 0})"),
         "empty product_id"},
        {"an upper-case id", products(R"({"product_id": "SP.100", "title": "A", "price": 1, "points": 1, "bonus": 0})"),
         "upper-case"},
        {"an id given twice", products(good + "," + good), "product 1: product_id sp.100 twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string storeError;
        const auto store = ProductCatalogue::parse(c.json, storeError);
        const auto server = serverError(c.json);
        if (c.error == nullptr) {
            EXPECT_TRUE(store) << storeError;
            EXPECT_FALSE(server) << *server;
        } else {
            EXPECT_FALSE(store);
            EXPECT_THAT(storeError, HasSubstr(c.error));
            ASSERT_TRUE(server);
            EXPECT_EQ(*server, storeError);
        }
    }
}

TEST(CatalogueRule, TheStoreFindsIdsExactlyAndTheServerIgnoringCase) {
    std::string error;
    const auto store = ProductCatalogue::load(storetest::sandboxFile("products.json"), error);
    ASSERT_TRUE(store) << error;
    const auto server = sandbox::Catalogue::load(storetest::sandboxFile("products.json"));
    ASSERT_EQ(store->products().size(), server.products().size());
    for (std::size_t i = 0; i < server.products().size(); ++i) {
        const auto& p = server.products()[i];
        const auto& s = store->products()[i];
        EXPECT_EQ(s.product_id, p.product_id);
        EXPECT_EQ(s.title, p.title);
        EXPECT_EQ(s.price, p.price);
        EXPECT_EQ(s.points, p.points);
        EXPECT_EQ(s.bonus, p.bonus);
    }
    EXPECT_EQ(store->find("QUORVEL.SP.500"), nullptr) << "the store keeps purchases under the id it was asked for";
    ASSERT_NE(server.find("QUORVEL.SP.500"), nullptr);
    EXPECT_EQ(server.find("QUORVEL.SP.500")->product_id, "quorvel.sp.500");
    EXPECT_EQ(store->find("quorvel.sp.500")->bonus, 25);

    const std::string missing = "/nonexistent/products.json";
    EXPECT_FALSE(ProductCatalogue::load(missing, error));
    EXPECT_THAT(error, HasSubstr(missing));
}

}  // namespace
