/*
 * Holds the purchase flow's transition table and the gate that keeps shop calls and store work
 * apart. The table is plain data, and two lookups scan it: one asks whether an event has any row
 * from a phase, the other whether one exact step is listed. The gate keeps no state of its own; it
 * reads and writes flags on DataManager and the store adapter, so all purchase components share
 * them. A shop call takes the gate, and gives it back itself or loses it when a purchase ends.
 */
#include "shop/PurchaseRules.h"

#include "core/DataManager.h"
#include "shop/PrimeManager.h"
#include "shop/ShopApi.h"

namespace {

using P = PurchasePhase;
using E = PurchaseEvent;

// Several rows may share a phase and an event: a check_buy answer leads from CheckingBuy to
// InStore or to Declined, and the flow picks which. Row order has no effect, since the lookups
// accept any match. Dropped, Declined and Ended can be left only by Destroyed, and Gone has no row
// out, so nothing follows it. A new phase needs its own Destroyed row, or its teardown would not
// be a listed transition.
constexpr PurchaseTransition kRows[] = {
    {P::Created, E::Awake, P::Created},
    {P::Created, E::Start, P::CheckingBuy},
    {P::Created, E::Start, P::Dropped},
    {P::Created, E::Start, P::Declined},
    {P::CheckingBuy, E::CheckBuyAnswer, P::InStore},
    {P::CheckingBuy, E::CheckBuyAnswer, P::Declined},
    {P::InStore, E::PurchaseSuccess, P::Consuming},
    {P::InStore, E::PurchaseSuccess, P::Dropped},
    {P::InStore, E::PurchaseFailed, P::Dropped},
    {P::Consuming, E::PurchaseFailed, P::Dropped},
    {P::Consuming, E::ConsumeSuccess, P::Registering},
    {P::Consuming, E::ConsumeSuccess, P::Dropped},
    {P::Created, E::RestoreRecord, P::Registering},
    {P::Registering, E::BuyAnswer, P::Ended},
    {P::Created, E::Restore, P::ReadingShopData},
    {P::Created, E::Restore, P::AskingStore},
    {P::Created, E::Restore, P::Dropped},
    {P::ReadingShopData, E::DataAnswer, P::AskingStore},
    {P::ReadingShopData, E::DataAnswer, P::Declined},
    {P::ReadingShopData, E::DataAnswer, P::Dropped},
    {P::AskingStore, E::NoStore, P::Dropped},
    {P::AskingStore, E::ConsumeSuccess, P::RegisteringFound},
    {P::AskingStore, E::ConsumeSuccess, P::Dropped},
    {P::RegisteringFound, E::ConsumeSuccess, P::RegisteringFound},
    {P::RegisteringFound, E::ConsumeSuccess, P::Dropped},
    {P::AskingStore, E::PurchaseFailed, P::AskingStore},
    {P::AskingStore, E::PurchaseFailed, P::RegisteringFound},
    {P::AskingStore, E::PurchaseFailed, P::Dropped},
    {P::RegisteringFound, E::PurchaseFailed, P::RegisteringFound},
    {P::RegisteringFound, E::BuyAnswer, P::RegisteringFound},
    {P::RegisteringFound, E::BuyAnswer, P::AskingStore},
    {P::RegisteringFound, E::BuyAnswer, P::Ended},
    {P::CheckingBuy, E::CallRefused, P::Dropped},
    {P::Registering, E::CallRefused, P::Dropped},
    {P::ReadingShopData, E::CallRefused, P::Dropped},
    {P::RegisteringFound, E::CallRefused, P::Dropped},
    {P::RegisteringFound, E::CallRefused, P::AskingStore},
    {P::Created, E::NoTemplate, P::Dropped},
    {P::Consuming, E::NoTemplate, P::Dropped},
    {P::AskingStore, E::NoTemplate, P::Dropped},
    {P::RegisteringFound, E::NoTemplate, P::Dropped},
    {P::Created, E::Destroyed, P::Gone},
    {P::CheckingBuy, E::Destroyed, P::Gone},
    {P::InStore, E::Destroyed, P::Gone},
    {P::Consuming, E::Destroyed, P::Gone},
    {P::Registering, E::Destroyed, P::Gone},
    {P::ReadingShopData, E::Destroyed, P::Gone},
    {P::AskingStore, E::Destroyed, P::Gone},
    {P::RegisteringFound, E::Destroyed, P::Gone},
    {P::Dropped, E::Destroyed, P::Gone},
    {P::Declined, E::Destroyed, P::Gone},
    {P::Ended, E::Destroyed, P::Gone},
};

PrimeManager* Adapter(DataManager* data) { return data != nullptr ? data->primeManager.get() : nullptr; }
}  // namespace

// Without a DataManager or an adapter the store counts as not busy, whereas the two checks below
// answer no without a DataManager.
bool ShopGate::StoreBusy() {
    PrimeManager* prime = Adapter(DataManager::Instance());
    return prime != nullptr && prime->isPrime;
}

bool ShopGate::MayStartShopCall() {
    DataManager* data = DataManager::Instance();
    return data != nullptr && !data->isLoading;
}

// Stricter than the check for a shop call: a running purchase or a busy store also holds the pass
// back.
bool ShopGate::MayStartFramePass() {
    DataManager* data = DataManager::Instance();
    return data != nullptr && !data->isPurchase && !data->isLoading && !StoreBusy();
}

// On success the flag and the holder are set together; on false nothing has changed, and the
// caller does not own the gate.
bool ShopGate::TakeShopCall(ShopApiBase& call) {
    if (!MayStartShopCall()) return false;
    DataManager* data = DataManager::Instance();
    data->isLoading = true;
    data->shopCallHolder_ = &call;
    return true;
}

// Compares identity, not just the flag, so a call cannot mistake another call's turn for its own.
bool ShopGate::HoldsShopCall(const ShopApiBase& call) {
    DataManager* data = DataManager::Instance();
    return data != nullptr && data->isLoading && data->shopCallHolder_.get() == &call;
}

// Does nothing for a call that lost the gate. If call A is cut off by PurchaseEnded and call B
// then takes the gate, a late end of A leaves B's flag standing.
void ShopGate::EndShopCall(const ShopApiBase& call) {
    if (!HoldsShopCall(call)) return;
    DataManager* data = DataManager::Instance();
    data->isLoading = false;
    data->shopCallHolder_ = nullptr;
}

// Clears the flag whoever holds it, unlike EndShopCall. The adapter, when there is one, is told
// before the shop flag opens.
void ShopGate::PurchaseEnded() {
    DataManager* data = DataManager::Instance();
    if (data == nullptr) return;
    if (PrimeManager* prime = Adapter(data)) prime->OutcomeHandled();
    data->isLoading = false;
    data->shopCallHolder_ = nullptr;
}

// ---- the transition table ----

std::span<const PurchaseTransition> PurchaseTransitions() { return kRows; }

// The target matters here: InStore with PurchaseFailed may go to Dropped, but the same pair to
// AskingStore is refused.
bool PurchaseTransitionAllowed(PurchasePhase from, PurchaseEvent event, PurchasePhase to) {
    for (const PurchaseTransition& t : kRows) {
        if (t.from == from && t.event == event && t.to == to) return true;
    }
    return false;
}

// Ignores the target, so true means only that some step exists; the chosen one can still fail the
// exact check above.
bool PurchaseEventFits(PurchasePhase from, PurchaseEvent event) {
    for (const PurchaseTransition& t : kRows) {
        if (t.from == from && t.event == event) return true;
    }
    return false;
}

// The names are string literals, so the pointers stay valid and must not be freed.
const char* PurchasePhaseName(PurchasePhase p) {
    switch (p) {
        case P::Created: return "Created";
        case P::CheckingBuy: return "CheckingBuy";
        case P::InStore: return "InStore";
        case P::Consuming: return "Consuming";
        case P::Registering: return "Registering";
        case P::ReadingShopData: return "ReadingShopData";
        case P::AskingStore: return "AskingStore";
        case P::RegisteringFound: return "RegisteringFound";
        case P::Dropped: return "Dropped";
        case P::Declined: return "Declined";
        case P::Ended: return "Ended";
        case P::Gone: return "Gone";
    }
    // Reached only by a value outside the cases above, such as a bad cast; callers never get null.
    return "?";
}

const char* PurchaseEventName(PurchaseEvent e) {
    switch (e) {
        case E::Awake: return "Awake";
        case E::Start: return "Start";
        case E::CheckBuyAnswer: return "CheckBuyAnswer";
        case E::PurchaseSuccess: return "PurchaseSuccess";
        case E::PurchaseFailed: return "PurchaseFailed";
        case E::ConsumeSuccess: return "ConsumeSuccess";
        case E::RestoreRecord: return "RestoreRecord";
        case E::Restore: return "Restore";
        case E::DataAnswer: return "DataAnswer";
        case E::NoStore: return "NoStore";
        case E::BuyAnswer: return "BuyAnswer";
        case E::CallRefused: return "CallRefused";
        case E::NoTemplate: return "NoTemplate";
        case E::Destroyed: return "Destroyed";
    }
    return "?";
}
