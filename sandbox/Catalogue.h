// The shop's product catalogue (sandbox/products.json), shared with the
// sandbox store, and where the server finds its material.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

struct Product {
    std::string product_id;  // the store's product id, lower case
    std::string title;       // shown by the store's purchase screen
    int price = 0;           // yen
    int points = 0;          // service points a purchase credits ...
    int bonus = 0;           // ... plus these
    int credit() const { return points + bonus; }
};

class Catalogue {
public:
    // Reads products.json; throws std::runtime_error naming the file when it
    // cannot be read, is not JSON, or a product lacks a field, repeats an id or
    // has a negative number.
    static Catalogue load(const std::filesystem::path& file);

    const std::vector<Product>& products() const { return products_; }
    // The product whose id equals `id` ignoring ASCII case, or null.
    const Product* find(std::string_view id) const;

private:
    std::vector<Product> products_;
};

// The folder holding products.json and store/store-public-key.txt: the
// sandbox folder of the source tree this server was built from. An install
// points the server elsewhere with its --material-dir option.
std::filesystem::path defaultMaterialDir();

}  // namespace sandbox
