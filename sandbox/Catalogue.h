// The shop's product catalogue (sandbox/products.json): the one reader of it,
// used by the sandbox shop server and the sandbox store alike, and where the
// server finds its material.
//
// {"products": [{"product_id", "title", "price", "points", "bonus"}, ...]}
//
// Every product needs all five fields. A product id is kept exactly as
// written; it must be non-empty, given once and hold no upper-case letter:
// the client's billing adapter lower-cases the id it asks the store to buy,
// so a product with an upper-case letter in its id could never be bought.
// Price, points and bonus are whole numbers from 0 up.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

struct Product {
    std::string product_id;  // the store's product id, as written (lower case)
    std::string title;       // shown by the store's purchase screen
    int price = 0;           // yen
    int points = 0;          // service points a purchase credits ...
    int bonus = 0;           // ... plus these
    int credit() const { return points + bonus; }
};

class Catalogue {
public:
    // Reads products.json; throws std::runtime_error naming the file when it
    // cannot be read or breaks a rule above.
    static Catalogue load(const std::filesystem::path& file);
    // The same for the file's text; the error names the product at fault.
    static Catalogue parse(std::string_view json);

    const std::vector<Product>& products() const { return products_; }
    // The product whose id equals `id` ignoring ASCII case, or null: a
    // page's form may write the id in any case, and the server answers with
    // the catalogue's own.
    const Product* find(std::string_view id) const;

private:
    std::vector<Product> products_;
};

// The folder holding products.json and store/store-public-key.txt: the
// sandbox folder of the source tree this server was built from. An install
// points the server elsewhere with its --material-dir option.
std::filesystem::path defaultMaterialDir();

}  // namespace sandbox
