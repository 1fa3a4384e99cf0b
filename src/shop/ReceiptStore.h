// The receipts on the device that wait for the shop server's answer: the
// pending receipt (one slot of five text entries) and the backlog (one more
// text entry: a JSON list of records).
//
// A receipt still unregistered when the slot is needed again, and every
// purchase a recovery inventory finds, waits in the backlog until the shop
// server has answered its registration. Every change of the slot and the
// backlog is one durable settings transaction. A change that does not reach
// storage is dropped at once: no reader ever sees a receipt storage refused,
// and no later save writes it behind its writer's back (the store keeps such
// a purchase owned, where a later recovery finds it).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shop/ReceiptData.h"

class ReceiptStore {
public:
    // The settings entry that holds the backlog (docs/settings.md).
    static constexpr std::string_view PREFS_KEY_RECEIPT_BACKLOG = "receipt_backlog";
    // Where a backlog text that does not read as a list is kept, unchanged.
    static constexpr std::string_view PREFS_KEY_RECEIPT_BACKLOG_UNREADABLE = "receipt_backlog_unreadable";
    // The purchase tokens whose registration the shop server accepted, the
    // latest kAnsweredTokens of them (a JSON list of their digests,
    // engine::secretDigest: the list only answers whether a token was).
    static constexpr std::string_view PREFS_KEY_ANSWERED_TOKENS = "answered_tokens";
    static constexpr std::string_view PREFS_KEY_ANSWERED_TOKENS_UNREADABLE = "answered_tokens_unreadable";
    static constexpr std::size_t kAnsweredTokens = 32;
    // The receipts whose registration the shop server refused (a JSON list):
    // each is registered once more at each of the next kRefusedStarts starts
    // (a refusal may pass, such as an expired session), then only its order
    // id, product, purchase time and the server's last code are kept.
    static constexpr std::string_view PREFS_KEY_RECEIPT_REFUSED = "receipt_refused";
    static constexpr std::string_view PREFS_KEY_RECEIPT_REFUSED_UNREADABLE = "receipt_refused_unreadable";
    static constexpr int kRefusedStarts = 3;

    // The slot. Save and reset return whether their transaction is on
    // storage; a failed one leaves storage and every reader as they were.
    // Saving over an unregistered receipt of another purchase first moves
    // that one to the backlog, in the same transaction.
    static bool Save(const ReceiptData& data);
    static ReceiptData Load();
    static bool Reset();

    // The backlog, oldest first. An element that does not read as a record
    // is kept in storage and skipped here.
    static std::vector<ReceiptData> Backlog();
    // Adds the records that are not held yet (in the slot or the backlog).
    static bool Add(const std::vector<ReceiptData>& records);
    // The shop server answered the registration of `record`: it leaves the
    // backlog, and the slot is cleared when it holds the same purchase. An
    // accepted registration also keeps the purchase's token, in the same
    // transaction.
    static bool Answered(const ReceiptData& record, bool accepted = false);
    // The shop server refused the registration of `record` with `code`: it
    // leaves the slot and the backlog for the refused list, in one
    // transaction (a refusal of one listed already only updates its code).
    static bool Refused(const ReceiptData& record, int code);
    // Once per run: the refused receipts to register once more (each such
    // start counted; past kRefusedStarts a receipt is reduced to its order
    // id, product, time and code instead). They go to the backlog. Answered
    // tokens an older client kept in clear are rewritten as digests first.
    //
    // A list entry (the backlog, the refused list, the answered tokens) whose
    // text does not read as a JSON list is kept aside unchanged under its
    // "_unreadable" key by the next write, with one line.
    static std::vector<ReceiptData> RetryRefused();
    // The order ids of the refused purchases (for the player's support mail).
    static std::vector<std::string> RefusedOrderIds();
    // How many starts registered `record` again after its refusal (0: none
    // yet, refused in this run), or -1 when it is not a refused purchase.
    static int RefusedStarts(const ReceiptData& record);
    // A refused purchase as the player is told of it: `kept` while it is
    // still registered again at later starts (not after its last retry was
    // refused, nor once reduced to what support needs).
    struct RefusedPurchase {
        std::string order_id;
        std::string product_id;
        int code = 0;
        bool kept = false;
    };
    static std::vector<RefusedPurchase> RefusedPurchases();

    // Whether the shop server accepted a registration of this purchase
    // (its token) before.
    static bool TokenAnswered(const ReceiptData& record);
    static bool TokenAnswered(const std::string& token);
    // Whether the purchase of `token` waits here (the slot, the backlog) or
    // its registration was accepted before: the client took it from the
    // store.
    static bool HoldsToken(const std::string& token);
    // The store's purchase token and order id in the record's signed data
    // (empty when it has none).
    static std::string Token(const ReceiptData& record);
    static std::string OrderId(const ReceiptData& record);

    // The receipt to register next: the slot's, or when the slot holds none
    // the backlog's oldest (a record without a receipt when neither has one).
    static ReceiptData Next();
    // Whether Next() holds a receipt, without copying the slot; the backlog
    // is read again only when its text has changed (a look every frame).
    static bool Pending();
};

// What the client remembers of a receipt whose registration keeps failing,
// for this run: whether its failure alert was shown (the next failures stay
// quiet until the shop server answers it), and the back-off of the recovery
// passes that retry it (1 s, 2 s, 4 s, ... up to 5 minutes).
class RegistrationFailures {
public:
    static constexpr double kFirstRetryDelay = 1.0;  // seconds
    static constexpr double kMaxRetryDelay = 300.0;

    // Whether a failure of `record` is to be shown (none shown since its
    // last answer), and that one was.
    bool AlertDue(const ReceiptData& record) const;
    void AlertShown(const ReceiptData& record) { alerted_ = record; }

    // Whether the per-frame pass for `record` has to wait at `now`; a
    // receipt other than the one backing off starts the back-off over.
    bool Waiting(const ReceiptData& record, double now);
    // A pass for `record` failed at `now`: the wait before the next one.
    double PassFailed(const ReceiptData& record, double now);
    // The shop server answered `record`: its alert memory goes.
    void Answered(const ReceiptData& record);
    // The shop server answered `record`, but clearing it did not reach
    // storage: no pass of this run registers it again (storage still holds
    // it until a later save gets through, or the next start registers it).
    void AnsweredUnstored(const ReceiptData& record);
    bool AnsweredBefore(const ReceiptData& record) const;
    // Starts the back-off over (a page load's pass, an answered pass).
    void ResetBackOff();
    // Seconds until the next per-frame pass may start (0: none waits).
    double Wait(double now) const;

private:
    std::optional<ReceiptData> alerted_;
    std::vector<ReceiptData> answeredUnstored_;
    std::optional<ReceiptData> retryOf_;
    int failures_ = 0;
    double retryAt_ = 0.0;
};
