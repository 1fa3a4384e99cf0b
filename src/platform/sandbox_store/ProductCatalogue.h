// The store's product catalogue: the JSON file shared with the sandbox shop
// server, read by the server's own reader (sandbox/Catalogue.h) so that both
// accept and refuse the same files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Catalogue.h"
#include "engine/Store.h"

namespace platform::sandbox_store {

// A product as the shared reader reads it: product_id (as written, lower
// case), title, price in yen, points and the bonus beyond them.
using CatalogueProduct = sandbox::Product;

// The details the store reports for a product; the price as the store shows
// it, e.g. "¥1,200".
engine::StoreProduct productDetails(const CatalogueProduct& product);

class ProductCatalogue {
public:
    // Reads the catalogue; nothing, with the reason in `error`, when the file
    // cannot be read or breaks the catalogue's rules (sandbox/Catalogue.h).
    static std::optional<ProductCatalogue> load(const std::filesystem::path& file, std::string& error);
    static std::optional<ProductCatalogue> parse(std::string_view json, std::string& error);

    // The product whose id equals `productId` exactly, or null: the store
    // keeps its purchases under the id it was asked for.
    const CatalogueProduct* find(std::string_view productId) const;
    const std::vector<CatalogueProduct>& products() const { return products_; }

private:
    template <class Read>
    static std::optional<ProductCatalogue> read(Read read, std::string& error);

    std::vector<CatalogueProduct> products_;
};

}  // namespace platform::sandbox_store
