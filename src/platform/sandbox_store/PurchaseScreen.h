// The store's purchase screen: what the player answers when the store asks
// to pay for a product. The desktop host shows a dialog; the headless host
// has no screen, and its store approves unless a scenario says otherwise.
#pragma once

#include <functional>

#include "platform/sandbox_store/ProductCatalogue.h"

namespace platform::sandbox_store {

// What the screen (or a scenario) answers for one purchase.
//
// PayLater approves the purchase without charging it: the store records it
// as pending, and it settles by itself (into `settleTo`) `settleAfter`
// seconds later, or, with no delay (0 or less), only when the store's
// control settles it.
struct PurchaseChoice {
    enum class Kind { Approve, Cancel, Fail, PayLater };
    enum class Settle { Complete, Cancel };
    Kind kind = Kind::Approve;
    int responseCode = 0;  // the store's response code for Fail
    double settleAfter = 0;
    Settle settleTo = Settle::Complete;

    static PurchaseChoice approve() { return {Kind::Approve, 0}; }
    static PurchaseChoice cancel() { return {Kind::Cancel, 1}; }
    static PurchaseChoice fail(int code) { return {Kind::Fail, code}; }
    static PurchaseChoice payLater(double settleAfter = 0, Settle settleTo = Settle::Complete) {
        return {Kind::PayLater, 0, settleAfter, settleTo};
    }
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
