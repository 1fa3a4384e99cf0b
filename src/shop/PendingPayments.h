// Payments the player chose to make later (the store answered the purchase
// as pending): nothing is charged yet, so nothing is consumed, registered or
// credited, and the store settles each later, purchased or cancelled, often
// while the game is closed.
//
// This component remembers them (in the settings entry "pending_payments",
// so a restart knows them too), shows them to the chrome
// (PurchaseFeedback::pendingPayments: the header's pending-payment mark) and
// looks at the store again to see how they stand: at start, when the app
// comes back to the foreground, and every kWatchSeconds while it runs. A
// look is one inventory call of the billing adapter, read here only
// (nothing consumed, no page load); recovery inventories are read here too.
//
//   pending   --look: purchased-->  completed --registration accepted--> (announced, gone)
//   pending   --look: gone, never taken by the client--> cancelled (one chrome line, gone)
//
// A completed one is taken from the store by the recovery the client already
// has (a recovery pass: consume, then registration), started here once per
// look that found it; its credit is announced by the pass's alert and a line
// naming the pack under it. A look or a pass that cannot run now is left to
// the next one: a payment is never taken twice, since only a pass consumes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Store.h"
#include "kit/QuorvelSceneObject.h"

class PendingPayments : public QuorvelKit::QuorvelSceneObject {
public:
    static constexpr std::string_view PREFS_KEY_PENDING_PAYMENTS = "pending_payments";
    static constexpr double kWatchSeconds = 180.0;  // between two looks while the app runs

    // The chrome's texts (the pages never see them).
    static constexpr std::string_view kPendingNotice =
        "お支払いの完了を待っています。お支払いが済みしだい、ポイントは自動で届きます。";
    static constexpr std::string_view kStillPendingNotice =
        "この商品はお支払い待ちです。お支払いが済むまで、もう一度は購入できません。";
    static constexpr std::string_view kCompletedLine = "お支払いが完了しました: ";
    static constexpr std::string_view kCancelledLine = "お支払いがキャンセルされました: ";

    struct Payment {
        std::string token;
        std::string orderId;
        std::string productId;
        std::string title;       // the pack's name as the store shows it
        bool completed = false;  // purchased now: a recovery pass takes it
    };

    // The one in the scene (null when none).
    static PendingPayments* Current();

    // The store answered a purchase as pending (the player pays later), or
    // (`again`) a new purchase found the product's payment still pending;
    // the chrome's notice says so.
    void PurchasePending(const engine::StorePurchase& purchase, bool again = false);
    // An inventory answer over every product of the shop: how each payment
    // stands now. `byRecovery`: a recovery pass's own inventory, which takes
    // a completed one itself (no pass is asked for it).
    void Seen(const std::vector<engine::StorePurchase>& owned, const std::vector<engine::StoreProduct>& products,
              bool byRecovery = false);
    // Whether a payment of this product waits (ids compared ignoring case).
    bool Waiting(const std::string& productId) const;
    // A new purchase of `productId` is refused before the shop is asked:
    // true, with the chrome's notice, while a payment of it waits.
    bool RefuseWhileWaiting(const std::string& productId);
    // The payments still waiting for the store.
    std::vector<Payment> Waiting() const;
    const std::vector<Payment>& All() const { return payments_; }
    // What the pending-payment mark says when tapped: how many, which packs.
    std::string Explanation() const;
    // Shows Explanation() as the chrome's notice (a tap on the mark); false
    // when nothing waits.
    bool Explain();

    // Looks made so far (a count for tests and the trace).
    std::uint64_t Looks() const { return looks_; }

protected:
    void Awake() override;
    void Update() override;

private:
    // Writes the payments to storage and to the chrome.
    void Keep();
    void Publish();
    // Whether nothing of the shop runs now (no purchase, page load or store
    // request), so a look or a pass may start.
    static bool Idle();
    void Look(const char* reason);

    std::vector<Payment> payments_;
    double nextLook_ = 0;
    std::uint64_t returnsSeen_ = 0;
    bool startLooked_ = false;
    bool passWanted_ = false;
    std::uint64_t looks_ = 0;
};
