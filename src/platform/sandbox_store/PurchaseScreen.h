// The store's purchase screen: what the player answers when the store asks
// to pay for a product. The desktop host shows a dialog; the headless host
// has no screen, and its store approves unless a scenario says otherwise.
#pragma once

#include <functional>

#include "platform/sandbox_store/ProductCatalogue.h"

namespace platform::sandbox_store {

// What the screen (or a scenario) answers for one purchase.
struct PurchaseChoice {
    enum class Kind { Approve, Cancel, Fail };
    Kind kind = Kind::Approve;
    int responseCode = 0;  // the store's response code for Fail

    static PurchaseChoice approve() { return {Kind::Approve, 0}; }
    static PurchaseChoice cancel() { return {Kind::Cancel, 1}; }
    static PurchaseChoice fail(int code) { return {Kind::Fail, code}; }
};

class PurchaseScreen {
public:
    virtual ~PurchaseScreen() = default;
    // Shows the screen for `product` (its catalogue entry); `answer` is
    // called once, on the main thread, later or from inside show(). A screen
    // that goes before it was answered answers with a cancel.
    virtual void show(const CatalogueProduct& product, std::function<void(PurchaseChoice)> answer) = 0;
};

}  // namespace platform::sandbox_store
