/*
 * Turns the JSON text of the product list into Product records and finds them again by id. Loading
 * reads the whole file and hands its text to parsing, which takes every entry through small
 * helpers that return a checked value or throw. An error gains context on its way out, first the
 * entry's index and then the file's path. One bad entry fails the whole catalogue.
 */
#include "Catalogue.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>

namespace sandbox {

namespace {

// Texts of different length compare unequal. The characters go through unsigned char because
// std::tolower is undefined for negative values.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// The reference points into `product`, so it must not outlive it.
const nlohmann::json& field(const nlohmann::json& product, const char* key) {
    const auto it = product.find(key);
    if (it == product.end()) throw std::runtime_error(std::string("no \"") + key + "\"");
    return *it;
}

std::string text(const nlohmann::json& product, const char* key) {
    const auto& v = field(product, key);
    if (!v.is_string()) throw std::runtime_error(std::string("\"") + key + "\" is not a text");
    return v.get<std::string>();
}

int count(const nlohmann::json& product, const char* key) {
    const auto& v = field(product, key);
    const bool whole = v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
    // The limit is checked in 64 bits before the narrowing to int: 4294967297 would otherwise come
    // out as 1. A number written as 5.0 is a float to the parser and is refused too.
    if (!whole || v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
        throw std::runtime_error(std::string("\"") + key + "\" is not a whole number from 0 up");
    return v.get<int>();
}

}  // namespace

Catalogue Catalogue::parse(std::string_view json) {
    // With exceptions switched off, bad JSON gives a discarded value, which the next check turns
    // into the error.
    const nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("products") || !doc["products"].is_array())
        throw std::runtime_error("not a JSON object with a \"products\" list");
    Catalogue catalogue;
    std::set<std::string> ids;
    std::size_t index = 0;
    for (const auto& p : doc["products"]) {
        try {
            if (!p.is_object()) throw std::runtime_error("not an object");
            Product product;
            product.product_id = text(p, "product_id");
            product.title = text(p, "title");
            product.price = count(p, "price");
            product.points = count(p, "points");
            product.bonus = count(p, "bonus");
            if (product.product_id.empty()) throw std::runtime_error("empty product_id");
            if (std::any_of(product.product_id.begin(), product.product_id.end(),
                            [](unsigned char c) { return std::isupper(c) != 0; }))
                throw std::runtime_error("product_id " + product.product_id +
                                         " has upper-case letters; the client asks the store for lower-case ids");
            // Upper-case ids are already refused here, so this exact comparison is enough for
            // find, which ignores case, to have at most one match.
            if (!ids.insert(product.product_id).second)
                throw std::runtime_error("product_id " + product.product_id + " twice");
            catalogue.products_.push_back(std::move(product));
        } catch (const std::exception& e) {
            throw std::runtime_error("product " + std::to_string(index) + ": " + e.what());
        }
        ++index;
    }
    return catalogue;
}

Catalogue Catalogue::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the product catalogue " + file.string());
    std::stringstream content;
    content << in.rdbuf();
    try {
        return parse(content.str());
    } catch (const std::exception& e) {
        throw std::runtime_error("product catalogue " + file.string() + ": " + e.what());
    }
}

// The pointer leads into products_ and is valid only as long as that list.
const Product* Catalogue::find(std::string_view id) const {
    for (const auto& p : products_)
        if (sameIgnoringCase(p.product_id, id)) return &p;
    return nullptr;
}

std::filesystem::path defaultMaterialDir() { return QUORVEL_SANDBOX_MATERIAL_DIR; }

}  // namespace sandbox
