// Feeds arbitrary text to the shop's result records and, as each stored list
// of the receipt store (the backlog, the refused receipts, the answered
// tokens) and as a receipt's signed data, to their operations: no crash, no
// exception; a buy answer counts as answered only with an integer
// "error_code"; an unreadable list text is never dropped. Every input is also
// tried behind 100,000 open brackets, nesting far past the readers' limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/Engine.h"
#include "engine/JsonRead.h"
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
    for (const std::string& stored : {text, std::string(100000, '[') + text}) {
        for (std::string_view key :
             {ReceiptStore::PREFS_KEY_RECEIPT_BACKLOG_UNREADABLE, ReceiptStore::PREFS_KEY_RECEIPT_REFUSED_UNREADABLE,
              ReceiptStore::PREFS_KEY_ANSWERED_TOKENS_UNREADABLE})
            s.setString(key, "");
        s.setString(ReceiptStore::PREFS_KEY_RECEIPT_BACKLOG, stored);
        s.setString(ReceiptStore::PREFS_KEY_RECEIPT_REFUSED, stored);
        s.setString(ReceiptStore::PREFS_KEY_ANSWERED_TOKENS, stored);
        (void)s.save();
        const auto before = ReceiptStore::Backlog();
        (void)ReceiptStore::RefusedOrderIds();
        const PrimeManager::ReceiptData r("gem_100", "p", "", "{\"purchaseToken\":\"t\"}", "s");
        const PrimeManager::ReceiptData odd("gem_100", "q", "", stored, "s");
        (void)ReceiptStore::TokenAnswered(odd);
        (void)ReceiptStore::Add({r});
        if (ReceiptStore::Backlog().size() != before.size() + 1) {
            // Only a record already held (the same purchase) is not added again.
            bool held = false;
            for (const auto& b : before) held = held || b.SameReceipt(r);
            if (!held) std::abort();
        }
        (void)ReceiptStore::Answered(r, true);
        for (const auto& b : ReceiptStore::Backlog()) {
            if (b.SameReceipt(r)) std::abort();
        }
        (void)ReceiptStore::Refused(r, 3);
        (void)ReceiptStore::RetryRefused();
        // A stored text that did not read as a list is kept aside unchanged.
        if (!stored.empty() && !engine::readJson(stored).is_array()) {
            for (std::string_view key : {ReceiptStore::PREFS_KEY_RECEIPT_BACKLOG_UNREADABLE,
                                         ReceiptStore::PREFS_KEY_RECEIPT_REFUSED_UNREADABLE,
                                         ReceiptStore::PREFS_KEY_ANSWERED_TOKENS_UNREADABLE})
                if (s.getString(key) != stored) std::abort();
        }
    }
    return 0;
}
