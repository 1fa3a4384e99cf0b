#include "platform/sandbox_store/ProductCatalogue.h"

#include <exception>

#include "Catalogue.h"

namespace platform::sandbox_store {

engine::StoreProduct CatalogueProduct::details() const {
    std::string digits = std::to_string(price);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
    return {productId, title, "¥" + digits};
}

// Reads through the shared reader; its error becomes `error`.
template <class Read>
std::optional<ProductCatalogue> ProductCatalogue::read(Read read, std::string& error) {
    try {
        const sandbox::Catalogue shared = read();
        ProductCatalogue c;
        for (const auto& p : shared.products())
            c.products_.push_back({p.product_id, p.title, p.price, p.points, p.bonus});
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

const CatalogueProduct* ProductCatalogue::find(std::string_view productId) const {
    for (const auto& p : products_) {
        if (p.productId == productId) return &p;
    }
    return nullptr;
}

}  // namespace platform::sandbox_store
