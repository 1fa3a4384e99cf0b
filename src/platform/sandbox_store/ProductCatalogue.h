// The store's product catalogue: a JSON file shared with the sandbox shop
// server, {"products": [{"product_id", "title", "price", "points", "bonus",
// ...}]}.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Store.h"

namespace platform::sandbox_store {

struct CatalogueProduct {
    std::string productId;  // lower case
    std::string title;
    int price = 0;  // yen
    int points = 0;
    int bonus = 0;  // points given on top of `points`

    // The details the store reports for it; the price as the store shows
    // it, e.g. "¥1,200".
    engine::StoreProduct details() const;
};

class ProductCatalogue {
public:
    // Reads the catalogue; nothing, with the reason in `error`, when the file
    // cannot be read or a product lacks an id, a title or a price.
    static std::optional<ProductCatalogue> load(const std::filesystem::path& file, std::string& error);
    static std::optional<ProductCatalogue> parse(std::string_view json, std::string& error);

    const CatalogueProduct* find(std::string_view productId) const;
    const std::vector<CatalogueProduct>& products() const { return products_; }

private:
    std::vector<CatalogueProduct> products_;
};

}  // namespace platform::sandbox_store
