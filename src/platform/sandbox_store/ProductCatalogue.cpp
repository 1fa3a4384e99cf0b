/*
 * Turns the catalogue's JSON text into a list of products and formats a product's price for
 * display. load reads the whole file and hands it to parse, which gives up at the first bad
 * product, so a caller gets the complete list or none. While building the list, parse uses find on
 * the part built so far to reject repeated ids.
 */
#include "platform/sandbox_store/ProductCatalogue.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace platform::sandbox_store {

engine::StoreProduct CatalogueProduct::details() const {
    std::string digits = std::to_string(price < 0 ? -price : price);
    // Working from the right keeps the positions still to come valid: "1234567" gets a comma at 4,
    // then at 1, giving "1,234,567". Up to three digits start at 0 or below and get none.
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
    return {productId, title, (price < 0 ? "-¥" : "¥") + digits};
}

std::optional<ProductCatalogue> ProductCatalogue::load(const std::filesystem::path& file, std::string& error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot read the product catalogue " + file.string();
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto catalogue = parse(text.str(), error);
    if (!catalogue) error = file.string() + ": " + error;
    return catalogue;
}

std::optional<ProductCatalogue> ProductCatalogue::parse(std::string_view json, std::string& error) {
    // The last argument turns exceptions off, so malformed text comes back as a discarded value.
    const nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("products") || !doc["products"].is_array()) {
        error = "not a JSON object with a \"products\" list";
        return std::nullopt;
    }
    ProductCatalogue c;
    std::size_t index = 0;
    for (const auto& p : doc["products"]) {
        const std::string where = "product " + std::to_string(index++) + ": ";
        if (!p.is_object() || !p.contains("product_id") || !p["product_id"].is_string() || !p.contains("title") ||
            !p["title"].is_string() || !p.contains("price") || !p["price"].is_number_integer()) {
            error = where + "needs a text product_id and title and a whole-number price";
            return std::nullopt;
        }
        CatalogueProduct item;
        item.productId = p["product_id"].get<std::string>();
        item.title = p["title"].get<std::string>();
        item.price = p["price"].get<int>();
        // Points and bonus are optional: when missing or not a whole number they stay 0 and the
        // product is kept.
        if (p.contains("points") && p["points"].is_number_integer()) item.points = p["points"].get<int>();
        if (p.contains("bonus") && p["bonus"].is_number_integer()) item.bonus = p["bonus"].get<int>();
        if (item.productId.empty() || c.find(item.productId) != nullptr) {
            error = where + "the product id is empty or given twice";
            return std::nullopt;
        }
        c.products_.push_back(std::move(item));
    }
    return c;
}

// The match is exact, including case. The pointer leads into products_ and is valid only while the
// catalogue stays in place unchanged.
const CatalogueProduct* ProductCatalogue::find(std::string_view productId) const {
    for (const auto& p : products_) {
        if (p.productId == productId) return &p;
    }
    return nullptr;
}

}  // namespace platform::sandbox_store
