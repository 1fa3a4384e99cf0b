#include "platform/sandbox_store/SandboxStore.h"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/Engine.h"
#include "engine/JsonRead.h"
#include "engine/Log.h"
#include "engine/Secrets.h"
#include "platform/sandbox_store/StoreSettlement.h"

namespace platform::sandbox_store {

namespace {

std::string randomBytes(std::size_t n) {
    std::string out(n, '\0');
    // The callers treat the empty result as a failure; without it a failed draw would pass on the
    // zero bytes the string was filled with.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) return {};
    return out;
}

// "SBX.1234-5678-9012-34567": the form of the store's order numbers.
std::string newOrderId() {
    // One byte makes one digit, its remainder by 10, so a byte of 137 gives '7'. Dashes go in
    // before digits 4, 8 and 12 (counted from 0), which splits the 17 digits into groups of 4, 4,
    // 4 and 5.
    const std::string bytes = randomBytes(17);
    if (bytes.empty()) return {};
    std::string id = "SBX.";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 8 || i == 12) id += '-';
        id += static_cast<char>('0' + static_cast<unsigned char>(bytes[i]) % 10);
    }
    return id;
}

// A unique purchase token: 32 random bytes in lower-case hex.
std::string newToken() {
    const std::string bytes = randomBytes(32);
    if (bytes.empty()) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned char c : bytes) {
        // The high half of the byte comes first, so 0xA7 becomes "a7" and 32 bytes fill the 64
        // characters reserved.
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

std::int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

engine::TraceFields idList(const std::vector<std::string>& ids) {
    engine::TraceFields a = engine::TraceFields::array();
    for (const auto& id : ids) a.push_back(id);
    return a;
}

}  // namespace

SandboxStore::SandboxStore(engine::Engine& e, SandboxStoreConfig config, std::unique_ptr<PurchaseScreen> screen)
    : config_(std::move(config)), screen_(std::move(screen)), events_(e), engine_(e) {
    std::string error;
    db_ = StoreDatabase::open(config_.dir, error);
    if (db_) {
        signer_ = PurchaseSigner::fromPemFile(config_.signingKeyFile, error);
        if (signer_) catalogue_ = ProductCatalogue::load(config_.catalogueFile, error);
    }
    if (!db_ || !signer_ || !catalogue_) {
        openError_ = error;
        engine::logError("store: the sandbox store cannot work: " + error);
    }
}

SandboxStore::~SandboxStore() { *alive_ = false; }

std::int64_t SandboxStore::now() const {
    // On the virtual clock its seconds count on top of the wall clock, so a
    // scenario's `seconds` and `advance` bring a settle time on.
    const engine::Clock& c = engine_.clock();
    const double skew = c.mode() == engine::Clock::Mode::Virtual ? c.realNow() : 0.0;
    return nowMillis() + static_cast<std::int64_t>(skew * 1000.0);
}

void SandboxStore::settleDue() const {
    if (!openError_.empty()) return;
    std::vector<engine::StorePurchase> settled;
    std::string error;
    const bool ok = settleDuePurchases(*db_, *signer_, now(), settled, error);
    for (const engine::StorePurchase& p : settled) {
        if (engine::traceEnabled()) {
            engine::trace("store_settle",
                          {{"product_id", p.productId}, {"state", purchaseStateName(p.purchaseState)}, {"by", "time"}});
        }
    }
    if (!ok) engine::logError("store: cannot settle a pending purchase in " + db_->file().string() + ": " + error);
}

bool SandboxStore::settlePending(const std::string& productId, bool complete, std::string& error) {
    if (!openError_.empty()) {
        error = "the store cannot work: " + openError_;
        return false;
    }
    std::vector<engine::StorePurchase> owned;
    if (!db_->owned({productId}, owned, error)) return false;
    if (owned.empty() || !owned.front().pending()) {
        error = "no pending purchase of " + engine::quotedForLog(productId) + " in the store";
        return false;
    }
    engine::StorePurchase settled;
    const int state = complete ? engine::StorePurchase::kPurchased : engine::StorePurchase::kCancelled;
    if (!settlePurchase(*db_, *signer_, owned.front(), state, now(), settled, error)) return false;
    if (engine::traceEnabled()) {
        engine::trace("store_settle",
                      {{"product_id", productId}, {"state", purchaseStateName(state)}, {"by", "control"}});
    }
    return true;
}

void SandboxStore::setListener(engine::StoreListener* listener) { events_.setListener(listener); }

// Takes the next scripted delay, or a default one when none is queued. Requests call this before
// their checks, so a refused request uses up a delay as well, and delays line up with requests in
// the order they are made.
AnswerDelay SandboxStore::takeDelay() {
    if (delays_.empty()) return {};
    const AnswerDelay delay = delays_.front();
    delays_.pop_front();
    return delay;
}

void SandboxStore::init(const std::string& publicKey) {
    traceStoreCall("init", {{"public_key", engine::maskedSecret(publicKey)}});
    const AnswerDelay delay = takeDelay();
    if (!openError_.empty()) {
        events_.send({StoreEvents::billingNotSupported(openError_)}, delay);
        return;
    }
    std::string error;
    // A repeated init replaces the earlier key, and one with an unreadable key leaves the store
    // unbound even if it was bound before.
    verifier_ = SignatureVerifier::fromBase64(publicKey, error);
    bound_ = verifier_.has_value();
    events_.send({bound_ ? StoreEvents::billingSupported() : StoreEvents::billingNotSupported(error)}, delay);
}

void SandboxStore::setAutoVerifySignatures(bool on) {
    traceStoreCall("set_auto_verify", {{"on", on}});
    // The flag is read when a purchase is answered, so a change also affects a purchase whose
    // screen is open at that moment.
    autoVerify_ = on;
}

bool SandboxStore::verified(const engine::StorePurchase& p) const {
    // The check runs over the stored JSON text, not over the separate fields. Without a public key
    // nothing counts as verified.
    return verifier_.has_value() && verifier_->verify(p.originalJson, p.signature);
}

std::string SandboxStore::doubt(const engine::StorePurchase& p) const {
    const nlohmann::json data = engine::readJson(p.originalJson);
    if (!data.is_object()) return "its purchase data is not a JSON object";
    const auto names = [&](const char* key, const std::string& value) {
        const auto it = data.find(key);
        return it != data.end() && it->is_string() && it->get<std::string>() == value;
    };
    if (!names("productId", p.productId) || !names("purchaseToken", p.purchaseToken))
        return "its purchase data names another purchase";
    if (autoVerify_ && !verified(p)) return "its signature does not verify with the app's public key";
    return {};
}

bool SandboxStore::readOwned(const std::vector<std::string>& productIds, std::vector<engine::StorePurchase>& out,
                             std::string& error) const {
    // This needs an open database. Callers make sure of it by checking bound_ first, which init
    // sets only after it has found no open error.
    if (db_->owned(productIds, out, error)) return true;
    engine::logError("store: cannot read the owned purchases in " + db_->file().string() + ": " + error);
    return false;
}

void SandboxStore::queryInventory(const std::vector<std::string>& productIds) {
    traceStoreCall("query_inventory", {{"product_ids", idList(productIds)}});
    const AnswerDelay delay = takeDelay();
    settleDue();
    if (!bound_) {
        events_.send({StoreEvents::inventoryFailed("billing is not bound: " +
                                                   (openError_.empty() ? std::string("init first") : openError_))},
                     delay);
        return;
    }
    if (inventoryFailures_ > 0) {
        --inventoryFailures_;
        events_.send({StoreEvents::inventoryFailed("the store could not answer the inventory (scripted)")}, delay);
        return;
    }
    std::vector<engine::StorePurchase> owned;
    std::string error;
    if (!readOwned(productIds, owned, error)) {
        events_.send({StoreEvents::inventoryFailed("cannot read the store: " + error)}, delay);
        return;
    }
    // Every owned purchase is answered as stored, also one the store cannot
    // vouch for: left out, it would still block every later purchase of its
    // product as owned, and the app could never consume it.
    std::string doubts;
    for (const engine::StorePurchase& p : owned) {
        if (const std::string why = doubt(p); !why.empty())
            doubts += (doubts.empty() ? "" : "; ") + p.productId + " (" + why + ")";
    }
    if (!doubts.empty())
        engine::logError("store: owned purchases answered as stored that do not read as signed: " + doubts);
    std::vector<engine::StoreProduct> products;
    for (const auto& id : productIds) {
        const CatalogueProduct* c = catalogue_->find(id);
        const bool seen = std::any_of(products.begin(), products.end(),
                                      [&](const engine::StoreProduct& p) { return p.productId == id; });
        if (c != nullptr && !seen) products.push_back(productDetails(*c));
    }
    events_.send({StoreEvents::inventorySucceeded(std::move(owned), std::move(products))}, delay);
}

void SandboxStore::purchaseProduct(const std::string& productId, const std::string& developerPayload) {
    traceStoreCall("purchase",
                   {{"product_id", productId}, {"developer_payload", engine::maskedSecret(developerPayload)}});
    const AnswerDelay delay = takeDelay();
    settleDue();
    auto refuse = [&](const std::string& why, int code) {
        events_.send({StoreEvents::purchaseFailed(why, code)}, delay);
    };
    if (!bound_) return refuse("billing is not bound", response::kBillingUnavailable);
    const CatalogueProduct* product = catalogue_->find(productId);
    if (product == nullptr)
        return refuse("no product " + engine::quotedForLog(productId) + " in the store", response::kItemUnavailable);
    std::vector<engine::StorePurchase> owned;
    std::string error;
    if (!readOwned({productId}, owned, error)) return refuse("cannot read the store: " + error, response::kError);
    if (!owned.empty()) {
        return refuse(
            owned.front().pending() ? "a payment for the product is still pending" : "the product is owned already",
            response::kItemAlreadyOwned);
    }
    if (screenOpen_) return refuse("another purchase is on the screen", response::kError);

    if (!purchaseScript_.empty()) {
        const PurchaseChoice choice = purchaseScript_.front();
        purchaseScript_.pop_front();
        answerPurchase(productId, developerPayload, choice, delay);
        return;
    }
    if (!screen_) {
        answerPurchase(productId, developerPayload, PurchaseChoice::approve(), delay);
        return;
    }
    screenOpen_ = true;
    screen_->show(*product, [this, alive = std::weak_ptr<bool>(alive_), productId, developerPayload,
                             delay](PurchaseChoice choice) {
        if (alive.expired()) return;
        screenOpen_ = false;
        answerPurchase(productId, developerPayload, choice, delay);
    });
}

void SandboxStore::answerPurchase(const std::string& productId, const std::string& payload, PurchaseChoice choice,
                                  AnswerDelay delay) {
    switch (choice.kind) {
        case PurchaseChoice::Kind::Cancel:
            if (engine::traceEnabled())
                engine::trace("store_screen", {{"product_id", productId}, {"choice", "cancel"}});
            events_.send({StoreEvents::purchaseFailed("the player canceled the purchase", response::kUserCanceled)},
                         delay);
            return;
        case PurchaseChoice::Kind::Fail:
            if (engine::traceEnabled()) {
                engine::trace("store_screen",
                              {{"product_id", productId}, {"choice", "fail"}, {"response_code", choice.responseCode}});
            }
            events_.send({StoreEvents::purchaseFailed("the store refused the purchase (response code " +
                                                          std::to_string(choice.responseCode) + ")",
                                                      choice.responseCode)},
                         delay);
            return;
        case PurchaseChoice::Kind::Approve:
        case PurchaseChoice::Kind::PayLater: break;
    }
    engine::StorePurchase p;
    std::string error;
    int code = 0;
    const bool charged = makePurchase(productId, payload, p, error, code, choice);
    // An approval is traced once the charge is on disk (or could not be
    // made, and purchase_failed follows): a crash right after the line
    // leaves the purchase owned.
    if (engine::traceEnabled()) {
        if (choice.kind == PurchaseChoice::Kind::PayLater) {
            engine::trace(
                "store_screen",
                {{"product_id", productId},
                 {"choice", "pay_later"},
                 {"settle_after",
                  choice.settleAfter > 0 ? engine::TraceFields(choice.settleAfter) : engine::TraceFields(nullptr)},
                 {"settle_to", choice.settleTo == PurchaseChoice::Settle::Complete ? "purchased" : "cancelled"}});
        } else {
            engine::trace("store_screen", {{"product_id", productId}, {"choice", "approve"}});
        }
    }
    if (!charged) {
        events_.send({StoreEvents::purchaseFailed(error, code)}, delay);
        return;
    }
    // The purchase is charged and on disk; only now is it announced.
    if (autoVerify_ && !verified(p)) {
        events_.send({StoreEvents::purchaseFailed("the purchase's signature does not verify with the app's public key",
                                                  response::kVerificationFailed)},
                     delay);
        return;
    }
    events_.send(
        {StoreEvents::awaitingVerification(p.originalJson, p.signature), StoreEvents::purchaseSucceeded(std::move(p))},
        delay);
}

bool SandboxStore::makePurchase(const std::string& productId, const std::string& payload, engine::StorePurchase& p,
                                std::string& error, int& code, const PurchaseChoice& choice) {
    if (!openError_.empty()) {
        error = openError_;
        code = response::kBillingUnavailable;
        return false;
    }
    if (catalogue_->find(productId) == nullptr) {
        error = "no product " + engine::quotedForLog(productId) + " in the store";
        code = response::kItemUnavailable;
        return false;
    }
    p.orderId = newOrderId();
    p.packageName = config_.packageName;
    p.productId = productId;
    p.purchaseTime = nowMillis();
    const bool later = choice.kind == PurchaseChoice::Kind::PayLater;
    p.purchaseState = later ? engine::StorePurchase::kPending : engine::StorePurchase::kPurchased;
    p.developerPayload = payload;
    p.purchaseToken = newToken();
    if (p.orderId.empty() || p.purchaseToken.empty()) {
        error = "no random bytes for the purchase token";
        code = response::kError;
        return false;
    }
    try {
        p.originalJson = purchaseData(p);
    } catch (const nlohmann::json::exception&) {
        error = "the developer payload is not UTF-8 text";
        code = response::kDeveloperError;
        return false;
    }
    p.signature = signer_->sign(p.originalJson);
    if (p.signature.empty()) {
        error = "cannot sign the purchase";
        code = response::kError;
        return false;
    }
    const std::int64_t settleTime =
        later && choice.settleAfter > 0
            ? std::max<std::int64_t>(1, now() + static_cast<std::int64_t>(choice.settleAfter * 1000.0))
            : 0;
    const int settleTo = choice.settleTo == PurchaseChoice::Settle::Complete ? engine::StorePurchase::kPurchased
                                                                             : engine::StorePurchase::kCancelled;
    switch (db_->insert(p, error, settleTime, settleTo)) {
        case StoreDatabase::Insert::Ok: return true;
        case StoreDatabase::Insert::AlreadyOwned:
            error = "the product is owned already";
            code = response::kItemAlreadyOwned;
            return false;
        case StoreDatabase::Insert::Failed:
            error = "cannot record the purchase: " + error;
            code = response::kError;
            return false;
    }
    return false;
}

void SandboxStore::consumeProduct(const std::string& productId) {
    traceStoreCall("consume", {{"product_id", productId}});
    const AnswerDelay delay = takeDelay();
    settleDue();
    if (!bound_) {
        events_.send({StoreEvents::consumeFailed("billing is not bound")}, delay);
        return;
    }
    if (consumeFailures_ > 0) {
        --consumeFailures_;
        events_.send({StoreEvents::consumeFailed("the store could not consume the product (scripted)")}, delay);
        return;
    }
    engine::StorePurchase consumed;
    std::string error;
    std::vector<engine::StorePurchase> owned;
    if (db_->owned({productId}, owned, error) && !owned.empty() && owned.front().pending()) {
        // Nothing is charged yet: the purchase stays owned and pending.
        events_.send({StoreEvents::consumeFailed("the purchase of " + engine::quotedForLog(productId) +
                                                 " is pending: its payment has not arrived")},
                     delay);
        return;
    }
    error.clear();
    if (!db_->consume(productId, consumed, error)) {
        events_.send({StoreEvents::consumeFailed(error.empty() ? "the product " + engine::quotedForLog(productId) +
                                                                     " is not owned"
                                                               : "cannot write the store: " + error)},
                     delay);
        return;
    }
    events_.send({StoreEvents::consumeSucceeded(std::move(consumed))}, delay);
}

void SandboxStore::unbind() {
    traceStoreCall("unbind");
    // Only the flag changes, and no event is sent. Later requests fail until init succeeds again,
    // but a purchase already on the screen still completes, because answerPurchase does not look
    // at bound_.
    bound_ = false;
}

bool SandboxStore::grantOwned(const std::string& productId, const std::string& developerPayload, std::string& error,
                              const PurchaseChoice& choice) {
    if (!openError_.empty()) {
        error = "the store cannot work: " + openError_;
        return false;
    }
    settleDue();
    std::vector<engine::StorePurchase> owned;
    if (!db_->owned({productId}, owned, error)) return false;
    if (!owned.empty()) return true;
    engine::StorePurchase p;
    int code = 0;
    return makePurchase(productId, developerPayload, p, error, code, choice);
}

std::vector<engine::StorePurchase> SandboxStore::ownedPurchases() const {
    settleDue();
    std::vector<engine::StorePurchase> out;
    std::string error;
    if (db_) db_->owned(out, error);
    return out;
}

std::vector<std::string> SandboxStore::pendingScript() const {
    std::vector<std::string> out;
    for (const PurchaseChoice& c : purchaseScript_) {
        switch (c.kind) {
            case PurchaseChoice::Kind::Approve: out.emplace_back("approve"); break;
            case PurchaseChoice::Kind::Cancel: out.emplace_back("cancel"); break;
            case PurchaseChoice::Kind::Fail: out.push_back("fail " + std::to_string(c.responseCode)); break;
            case PurchaseChoice::Kind::PayLater: {
                std::ostringstream o;
                o << "pay_later";
                if (c.settleAfter > 0)
                    o << ' ' << c.settleAfter << ' '
                      << (c.settleTo == PurchaseChoice::Settle::Complete ? "complete" : "cancel");
                out.push_back(o.str());
                break;
            }
        }
    }
    for (int i = 0; i < inventoryFailures_; ++i) out.emplace_back("inventory_fail");
    for (int i = 0; i < consumeFailures_; ++i) out.emplace_back("consume_fail");
    for (const AnswerDelay& d : delays_) {
        std::ostringstream o;
        o << "delay " << d.amount << (d.unit == AnswerDelay::Unit::Frames ? " frames" : " seconds");
        out.push_back(o.str());
    }
    return out;
}

}  // namespace platform::sandbox_store
