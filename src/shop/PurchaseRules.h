// The rules of the purchase path in one place: the phases a purchase or
// recovery flow moves through (the transition table, checked by
// PurchaseAction's Enter), which work may start now (ShopGate), and who
// writes the shop's busy flags.
//
// ---- the phases ----
//
//   purchase:  Created -> CheckingBuy -> InStore -> Consuming -> Registering -> Ended
//   recovery:  Created -> ReadingShopData -> AskingStore <-> RegisteringFound -> Ended
//              Created -> Registering -> Ended                 (a given record)
//   any running phase -> Dropped | Declined   (ended without a status)
//   any phase -> Gone                          (the component is destroyed)
//
// Each row below is one allowed transition; kPurchaseTransitions holds the
// same rows as data (a test reads this comment and compares), and a
// transition not in it is one error line and nothing done.
//
// | From             | Event            | To               | What is done                                 |
// |------------------|------------------|------------------|----------------------------------------------|
// | Created          | Awake            | Created          | the component is made                        |
// | Created          | Start            | CheckingBuy      | check_buy for product_id                     |
// | Created          | Start            | Dropped          | (the store is busy)                          |
// | Created          | Start            | Declined         | (its payment is pending: the pending notice) |
// | CheckingBuy      | CheckBuyAnswer   | InStore          | PaymentRequest(answer's product)             |
// | CheckingBuy      | CheckBuyAnswer   | Declined         | (anything else)                              |
// | InStore          | PurchaseSuccess  | Consuming        | ConsumeRequest(pending receipt)              |
// | InStore          | PurchaseSuccess  | Dropped          | (no adapter any more)                        |
// | InStore          | PurchaseFailed   | Dropped          | the code's alert (pending: no alert)         |
// | Consuming        | PurchaseFailed   | Dropped          | the code's alert                             |
// | Consuming        | ConsumeSuccess   | Registering      | buy with the pending receipt                 |
// | Consuming        | ConsumeSuccess   | Dropped          | (no adapter any more)                        |
// | Created          | RestoreRecord    | Registering      | buy with the record                          |
// | Registering      | BuyAnswer        | Ended            | alerts, balance, status to listeners         |
// | Created          | Restore          | ReadingShopData  | the data call (no shop data held)            |
// | Created          | Restore          | AskingStore      | ReceiptRequest (shop data held)              |
// | Created          | Restore          | Dropped          | (no adapter)                                 |
// | ReadingShopData  | DataAnswer       | AskingStore      | ReceiptRequest for its products              |
// | ReadingShopData  | DataAnswer       | Declined         | (anything else)                              |
// | ReadingShopData  | DataAnswer       | Dropped          | (no adapter)                                 |
// | AskingStore      | NoStore          | Dropped          | (the adapter has no store: no answer comes)  |
// | AskingStore      | ConsumeSuccess   | RegisteringFound | buy with the found purchase                  |
// | AskingStore      | ConsumeSuccess   | Dropped          | (no adapter any more)                        |
// | RegisteringFound | ConsumeSuccess   | RegisteringFound | the found purchase waits its turn            |
// | RegisteringFound | ConsumeSuccess   | Dropped          | (no adapter any more)                        |
// | AskingStore      | PurchaseFailed   | AskingStore      | (the store still owes this pass)             |
// | AskingStore      | PurchaseFailed   | RegisteringFound | buy with a found purchase left waiting       |
// | AskingStore      | PurchaseFailed   | Dropped          | (it owes nothing more)                       |
// | RegisteringFound | PurchaseFailed   | RegisteringFound | (the registration goes on)                   |
// | RegisteringFound | BuyAnswer        | RegisteringFound | buy with the next found purchase             |
// | RegisteringFound | BuyAnswer        | AskingStore      | (none waits; the store owes more)            |
// | RegisteringFound | BuyAnswer        | Ended            | status OK (nothing more), FAILED or TIMEOUT  |
// | CheckingBuy      | CallRefused      | Dropped          | (another shop call runs)                     |
// | Registering      | CallRefused      | Dropped          | (another shop call runs)                     |
// | ReadingShopData  | CallRefused      | Dropped          | (another shop call runs)                     |
// | RegisteringFound | CallRefused      | Dropped          | (another shop call runs)                     |
// | RegisteringFound | CallRefused      | AskingStore      | (the store still owes this pass)             |
// | Created          | NoTemplate       | Dropped          | (a shop call's template is missing)          |
// | Consuming        | NoTemplate       | Dropped          | (a shop call's template is missing)          |
// | AskingStore      | NoTemplate       | Dropped          | (a shop call's template is missing)          |
// | RegisteringFound | NoTemplate       | Dropped          | (a shop call's template is missing)          |
// | any but Gone     | Destroyed        | Gone             | -                                            |
//
// What may be set in which phase (checked after every transition in debug
// builds): a registration under way only while registering (or gone); the
// player's purchase never in a recovery phase; found purchases waiting only
// in a recovery phase or after the end; isPurchase true in every running
// phase.
//
// ---- the busy flags and the gate ----
//
// Three flags keep purchases, recovery passes, shop calls and page loads
// apart; each has one writer:
//
//   isPrime     the store billing adapter (PrimeManager): the store owes an
//               answer, or an outcome awaits a running flow
//   isLoading   ShopGate: a shop call is in flight (taken as a call starts,
//               freed as it ends, cleared by a purchase's end listeners)
//   isPurchase  PurchaseAction: a purchase component's flow runs
//
// The rule, once: the store serves one operation at a time, the shop one
// call at a time, and a recovery never races a purchase. So
//
//   a purchase start            needs the store free           (!isPrime)
//   a page load is sent         needs the store free           (!isPrime)
//   a page load's recovery pass needs the store free           (!isPrime)
//   a shop call starts          needs no shop call in flight   (!isLoading)
//   the per-frame recovery pass needs all three free  (!isPrime, !isLoading, !isPurchase)
//
// A page load and its recovery pass go together and are answered together,
// before the pass runs (its inventory makes the store busy, and the page
// is still sent): a busy store drops both.
#pragma once

#include <cstddef>
#include <span>

class ShopApiBase;

enum class PurchasePhase {
    Created,
    CheckingBuy,
    InStore,
    Consuming,
    Registering,
    ReadingShopData,
    AskingStore,
    RegisteringFound,
    Dropped,
    Declined,
    Ended,
    Gone,
};
inline constexpr std::size_t kPurchasePhaseCount = 12;

// What moves a flow (the table's Event column).
enum class PurchaseEvent {
    Awake,
    Start,
    CheckBuyAnswer,
    PurchaseSuccess,
    PurchaseFailed,
    ConsumeSuccess,
    RestoreRecord,
    Restore,
    DataAnswer,
    NoStore,
    BuyAnswer,
    CallRefused,
    NoTemplate,
    Destroyed,
};
inline constexpr std::size_t kPurchaseEventCount = 14;

struct PurchaseTransition {
    PurchasePhase from;
    PurchaseEvent event;
    PurchasePhase to;
};

// The table above, row for row ("any but Gone" is one row per phase).
std::span<const PurchaseTransition> PurchaseTransitions();
// Whether the table holds the transition / any transition of `event` from `from`.
bool PurchaseTransitionAllowed(PurchasePhase from, PurchaseEvent event, PurchasePhase to);
bool PurchaseEventFits(PurchasePhase from, PurchaseEvent event);
const char* PurchasePhaseName(PurchasePhase p);
const char* PurchaseEventName(PurchaseEvent e);

class ShopGate {
public:
    // The questions the callers ask.
    static bool MayStartPurchase() { return !StoreBusy(); }
    struct PageLoad {
        bool startPass;  // may the page load's recovery pass start
        bool send;       // may the page load be sent
    };
    static PageLoad MayLoadPage() { return {!StoreBusy(), !StoreBusy()}; }
    static bool MayStartShopCall();
    static bool MayStartFramePass();

    // The one writer of isLoading. A call takes the flag as it starts (false:
    // refused, another call is in flight); only the call holding it frees it.
    static bool TakeShopCall(ShopApiBase& call);
    static void EndShopCall(const ShopApiBase& call);
    static bool HoldsShopCall(const ShopApiBase& call);
    // A purchase's end listener (the page host's or the recovery's): the
    // store and the shop calls are free again for what follows.
    static void PurchaseEnded();

private:
    static bool StoreBusy();
};
