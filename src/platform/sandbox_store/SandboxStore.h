// The sandbox store: a store billing backend that charges, signs and
// remembers purchases like a phone's store app.
//
// Its state is an SQLite file in its own folder (StoreDatabase), which
// outlives the client: a purchase the store charged stays owned until it is
// consumed, across restarts and a SIGKILL at any moment, since every change
// is committed before its event is queued. A purchase is written as one
// compact JSON object (orderId, packageName, productId, purchaseTime in ms,
// purchaseState 0, developerPayload, a unique purchaseToken) and signed with
// the store's private key (RSA, SHA-1, Base64).
//
// With automatic verification on, the store checks each signature with the
// public key given at init(): a purchase whose signature does not verify
// ends in "purchase failed" (it stays charged and owned, as on a phone).
// An inventory answers every owned purchase as stored; one error line names
// those that do not read as the store signed them (a signature that does
// not verify, purchase data that is not that purchase's), so that the app
// can still consume them and buy their products again.
//
// A purchase the player chose to pay later is recorded pending (its signed
// data says purchaseState 2): owned, so its product cannot be bought again,
// but not consumable. It settles by the store alone, purchased (signed anew
// with purchaseState 0) or cancelled (no longer owned), each one
// transaction: at the settle time given when it was approved, or at once
// through settlePending() (a scenario's steps, the quorvel-store command).
// Due settlements are carried out as the store next works (every operation
// first settles what is due), whether or not the app ran meanwhile; the
// store's time is the wall clock, plus the engine's virtual seconds when it
// runs on the virtual clock, so a scenario's seconds count too.
//
// What the purchase screen answers comes from scripted answers first (a
// scenario's `store` steps), else from the screen the host installed, else
// it is an approval. Scripted answers can also fail the next inventory or
// consume, hold answers back (one delay per operation, in order), or grant
// an owned purchase outright.
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Store.h"
#include "platform/sandbox_store/ProductCatalogue.h"
#include "platform/sandbox_store/PurchaseScreen.h"
#include "platform/sandbox_store/PurchaseSigning.h"
#include "platform/sandbox_store/StoreDatabase.h"
#include "platform/sandbox_store/StoreEvents.h"

namespace engine {
class Engine;
}

namespace platform::sandbox_store {

// Response codes the store reports with "purchase failed".
namespace response {
constexpr int kUserCanceled = 1;
constexpr int kBillingUnavailable = 3;
constexpr int kItemUnavailable = 4;
constexpr int kDeveloperError = 5;
constexpr int kError = 6;
constexpr int kItemAlreadyOwned = 7;
// The purchase was charged but its signature does not verify with the
// app's public key.
constexpr int kVerificationFailed = -1003;
}  // namespace response

struct SandboxStoreConfig {
    std::filesystem::path dir;             // the store's folder
    std::filesystem::path signingKeyFile;  // PEM, RSA private key
    std::filesystem::path catalogueFile;   // products.json
    std::string packageName;               // the app's store package id
};

class SandboxStore : public engine::StoreBilling {
public:
    // Opens the store's folder, key and catalogue. When one cannot be used
    // the store still answers every operation, with its failure event and
    // the reason (see openError()); one error line says so.
    SandboxStore(engine::Engine& e, SandboxStoreConfig config, std::unique_ptr<PurchaseScreen> screen = nullptr);
    ~SandboxStore() override;

    void setListener(engine::StoreListener* listener) override;
    void init(const std::string& publicKey) override;
    void setAutoVerifySignatures(bool on) override;
    void queryInventory(const std::vector<std::string>& productIds) override;
    void purchaseProduct(const std::string& productId, const std::string& developerPayload) override;
    void consumeProduct(const std::string& productId) override;
    void unbind() override;

    // Why the store cannot work (empty when it can).
    const std::string& openError() const { return openError_; }
    const SandboxStoreConfig& config() const { return config_; }

    // Scripted answers, each used by the next operation of its kind.
    void scriptPurchase(PurchaseChoice choice) { purchaseScript_.push_back(choice); }
    void failNextInventory() { ++inventoryFailures_; }
    void failNextConsume() { ++consumeFailures_; }
    // An answer is held back this long: delays queue up, the first for the
    // next operation that answers (whatever its kind), the second for the
    // one after it, and so on.
    void delayNextAnswer(AnswerDelay delay) { delays_.push_back(delay); }
    // Records an owned purchase of `productId`, as if bought earlier, with
    // `developerPayload` (pending, when `choice` is a pay-later). Nothing
    // changes when it is owned already. False, with the reason, for an
    // unknown product or a store that cannot work.
    bool grantOwned(const std::string& productId, const std::string& developerPayload, std::string& error,
                    const PurchaseChoice& choice = PurchaseChoice::approve());

    // Settles the pending purchase of `productId` at once into purchased
    // (`complete`) or cancelled. False, with the reason, when none is
    // pending or the store cannot work.
    bool settlePending(const std::string& productId, bool complete, std::string& error);

    // The owned purchases, oldest first, what is due settled first (empty
    // when the store cannot work).
    std::vector<engine::StorePurchase> ownedPurchases() const;
    // What the scripted answers still hold, as words ("approve", "fail 6",
    // "inventory_fail", "delay 3 frames", ...).
    std::vector<std::string> pendingScript() const;
    // Durable commits of the store's file since it was opened.
    std::uint64_t commits() const { return db_ ? db_->commits() : 0; }

private:
    AnswerDelay takeDelay();
    // The store's time in ms since the epoch (see above).
    std::int64_t now() const;
    // Settles every pending purchase whose time has come (the file changes;
    // what the store answers stays what it was owed to be).
    void settleDue() const;
    void answerPurchase(const std::string& productId, const std::string& payload, PurchaseChoice choice,
                        AnswerDelay delay);
    // Builds, signs and records a purchase; false with the reason and a
    // response code when it cannot be made.
    bool makePurchase(const std::string& productId, const std::string& payload, engine::StorePurchase& out,
                      std::string& error, int& code, const PurchaseChoice& choice = PurchaseChoice::approve());
    bool verified(const engine::StorePurchase& p) const;
    // Why an owned purchase does not read as one the store signed (empty
    // when it does).
    std::string doubt(const engine::StorePurchase& p) const;
    // The owned purchases of these products; false, with one error line,
    // when the file cannot be read.
    bool readOwned(const std::vector<std::string>& productIds, std::vector<engine::StorePurchase>& out,
                   std::string& error) const;

    SandboxStoreConfig config_;
    std::unique_ptr<PurchaseScreen> screen_;
    StoreEvents events_;
    std::unique_ptr<StoreDatabase> db_;
    std::optional<PurchaseSigner> signer_;
    std::optional<ProductCatalogue> catalogue_;
    std::optional<SignatureVerifier> verifier_;
    std::string openError_;
    bool bound_ = false;
    bool autoVerify_ = false;
    bool screenOpen_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    engine::Engine& engine_;

    std::deque<PurchaseChoice> purchaseScript_;
    int inventoryFailures_ = 0;
    int consumeFailures_ = 0;
    std::deque<AnswerDelay> delays_;
};

}  // namespace platform::sandbox_store
