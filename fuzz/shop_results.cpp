// Feeds arbitrary text to the shop's result records and, as the stored
// receipt backlog, to the backlog operations: no crash, no exception; a buy
// answer counts as answered only with an integer "error_code"; an unreadable
// backlog text is never dropped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/Engine.h"
#include "shop/PrimeManager.h"
#include "shop/ShopDtos.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ShopCheckBuyDto check(text);
    const ShopBuyDto buy(text);
    const ShopDataDto rows(text);
    if (buy.answered && buy.errorCode == -1 && text.find("-1") == std::string::npos) std::abort();

    static engine::Engine* e = [] {
        auto* engine = new engine::Engine();
        engine->log().setStderr(false);
        return engine;
    }();
    engine::Settings& s = e->settings();
    s.setString(ReceiptStore::PREFS_KEY_RECEIPT_BACKLOG_UNREADABLE, "");
    s.setString(ReceiptStore::PREFS_KEY_RECEIPT_BACKLOG, text);
    (void)s.save();
    const auto before = ReceiptStore::Backlog();
    const PrimeManager::ReceiptData r("gem_100", "p", "", "{\"t\":1}", "s");
    (void)ReceiptStore::Add({r});
    if (ReceiptStore::Backlog().size() != before.size() + 1) {
        // Only a record already held (the same purchase) is not added again.
        bool held = false;
        for (const auto& b : before) held = held || b.SameReceipt(r);
        if (!held) std::abort();
    }
    (void)ReceiptStore::Answered(r);
    for (const auto& b : ReceiptStore::Backlog()) {
        if (b.SameReceipt(r)) std::abort();
    }
    // A stored text that did not read as a list is kept aside unchanged.
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (!text.empty() && !parsed.is_array() &&
        s.getString(ReceiptStore::PREFS_KEY_RECEIPT_BACKLOG_UNREADABLE) != text) {
        std::abort();
    }
    return 0;
}
