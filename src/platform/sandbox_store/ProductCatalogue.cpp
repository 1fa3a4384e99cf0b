/*
 * Wraps the shared catalogue reader for the store. load() and parse() both go through read(),
 * which turns the reader's exceptions into an empty result and a message. On success the products
 * are kept in the reader's order, and find() searches them.
 */
#include "platform/sandbox_store/ProductCatalogue.h"

#include <exception>

#include "Catalogue.h"
#include "text/Text.h"

namespace platform::sandbox_store {

// A price of 1200 becomes "¥1,200".
engine::StoreProduct productDetails(const CatalogueProduct& product) {
    return {product.product_id, product.title, "¥" + text::groupDigits(product.price)};
}

// Reads through the shared reader; its error becomes `error`.
template <class Read>
std::optional<ProductCatalogue> ProductCatalogue::read(Read read, std::string& error) {
    try {
        const sandbox::Catalogue shared = read();
        ProductCatalogue c;
        // `shared` ends with this call, so the result keeps its own list.
        c.products_ = shared.products();
        return c;
    } catch (const std::exception& e) {
        error = e.what();
        return std::nullopt;
    }
}

std::optional<ProductCatalogue> ProductCatalogue::load(const std::filesystem::path& file, std::string& error) {
    return read([&] { return sandbox::Catalogue::load(file); }, error);
}

std::optional<ProductCatalogue> ProductCatalogue::parse(std::string_view json, std::string& error) {
    return read([&] { return sandbox::Catalogue::parse(json); }, error);
}

// The pointer leads into products_, so it must not outlive this catalogue. With duplicate ids the
// first entry wins.
const CatalogueProduct* ProductCatalogue::find(std::string_view productId) const {
    for (const auto& p : products_) {
        if (p.product_id == productId) return &p;
    }
    return nullptr;
}

}  // namespace platform::sandbox_store
