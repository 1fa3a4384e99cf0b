#include "Catalogue.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <limits>
#include <set>
#include <stdexcept>

namespace sandbox {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

int count(const nlohmann::json& product, const char* key) {
    const auto& v = product.at(key);
    if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > std::numeric_limits<int>::max())
        throw std::runtime_error(std::string("\"") + key + "\" is not a whole number from 0 up");
    return v.get<int>();
}

}  // namespace

Catalogue Catalogue::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the product catalogue " + file.string());
    Catalogue catalogue;
    try {
        const auto doc = nlohmann::json::parse(in);
        std::set<std::string> ids;
        for (const auto& p : doc.at("products")) {
            Product product;
            product.product_id = lower(p.at("product_id").get<std::string>());
            product.title = p.at("title").get<std::string>();
            product.price = count(p, "price");
            product.points = count(p, "points");
            product.bonus = count(p, "bonus");
            if (product.product_id.empty()) throw std::runtime_error("empty product_id");
            if (!ids.insert(product.product_id).second)
                throw std::runtime_error("product_id " + product.product_id + " twice");
            catalogue.products_.push_back(std::move(product));
        }
    } catch (const std::exception& e) {
        throw std::runtime_error("product catalogue " + file.string() + ": " + e.what());
    }
    return catalogue;
}

const Product* Catalogue::find(std::string_view id) const {
    const std::string wanted = lower(id);
    for (const auto& p : products_)
        if (p.product_id == wanted) return &p;
    return nullptr;
}

std::filesystem::path defaultMaterialDir() { return QUORVEL_SANDBOX_MATERIAL_DIR; }

}  // namespace sandbox
