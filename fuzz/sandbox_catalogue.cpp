// The product catalogue's reader on arbitrary bytes: no crash, a clear
// error or a catalogue that keeps its own rules, and the sandbox store's
// reader gives the same verdict.
#include "Catalogue.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/sandbox_store/ProductCatalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string storeError;
    const auto store = platform::sandbox_store::ProductCatalogue::parse(input, storeError);
    try {
        const sandbox::Catalogue c = sandbox::Catalogue::parse(input);
        if (!store || store->products().size() != c.products().size()) std::abort();
        for (const auto& p : c.products()) {
            if (p.product_id.empty() || p.price < 0 || p.points < 0 || p.bonus < 0) std::abort();
            for (unsigned char ch : p.product_id)
                if (std::isupper(ch)) std::abort();
            if (store->find(p.product_id) == nullptr || c.find(p.product_id) != &p) std::abort();
        }
    } catch (const std::runtime_error& e) {
        if (store || std::string(e.what()).empty() || storeError != e.what()) std::abort();
    }
    return 0;
}
