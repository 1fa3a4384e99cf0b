/*
 * Answers the shop's three calls and turns a purchase signed by the store into service points.
 * answer() gives the product rows to any caller and resolves the session to a player for the other
 * two calls. checkBuy() has the users database issue a payload tied to that player and product;
 * buy() later receives the store's signed record carrying that payload. It checks signature,
 * record and product here, then leaves the token and payload checks and the credit itself to
 * UserStore::credit(). The object holds references, so store, catalogue and key must outlive it.
 */
#include "ShopApi.h"

#include "Text.h"

#include <nlohmann/json.hpp>

namespace sandbox {

namespace {

using nlohmann::json;

// randomHex() writes two digits for each byte, so a session key is twice kIdBytes long.
constexpr std::size_t kSessionLength = UserStore::kIdBytes * 2;

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The HTTP status stays at its default 200: a refusal is a decided answer, told apart by
// error_code.
ShopAnswer refusal(ShopError code, std::string_view message) {
    return {json{{"error_code", static_cast<int>(code)}, {"message", message}}.dump(), false};
}

// A required field: present once and not empty.
std::optional<std::string> field(const ShopForm& form, const char* name) {
    // A repeated field counts as missing, so no choice between two values is ever made.
    if (form.count(name) != 1) return std::nullopt;
    const std::string& value = form.find(name)->second;
    if (value.empty()) return std::nullopt;
    return value;
}

// Pads to six digits but never cuts: 42 gives "QV000042" and 1234567 gives "QV1234567".
std::string inviteCode(std::int64_t user_id) {
    std::string digits = std::to_string(user_id);
    if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
    return "QV" + digits;
}

// The store's purchase record: the fields a credit needs, or nothing when a
// field is missing or of the wrong type. `state` is the signed
// purchaseState (0: purchased; pending and cancelled are not paid).
struct PurchaseRecord {
    std::string product_id, payload, token, order_id;
    std::int64_t time_ms = 0;
    std::int64_t state = 0;
};
std::optional<PurchaseRecord> readPurchase(const std::string& signed_data) {
    // With exceptions off, text that is not JSON yields a discarded value, which the is_object()
    // test turns away too.
    const json doc = json::parse(signed_data, nullptr, false);
    if (!doc.is_object()) return std::nullopt;
    // Points into `doc` rather than copying, so the pointers hold only while `doc` lives; the
    // record below takes its own copies.
    auto text = [&](const char* key) -> const std::string* {
        auto it = doc.find(key);
        return it != doc.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    const auto* product = text("productId");
    const auto* payload = text("developerPayload");
    const auto* token = text("purchaseToken");
    const auto time = doc.find("purchaseTime");
    const auto state = doc.find("purchaseState");
    // An empty token is refused because credit() recognises a repeated purchase by its token, and
    // purchases without one would all look like the same purchase.
    if (!product || !payload || !token || token->empty() || time == doc.end() || !time->is_number_integer() ||
        state == doc.end() || !state->is_number_integer())
        return std::nullopt;
    PurchaseRecord r{*product, *payload, *token, "", time->get<std::int64_t>(), state->get<std::int64_t>()};
    // The order id is optional: without it the record keeps an empty string and still counts as a
    // purchase.
    if (const auto* order = text("orderId")) r.order_id = *order;
    return r;
}

}  // namespace

std::optional<ShopCall> shopCallNamed(std::string_view action) {
    if (action == "check_buy") return ShopCall::CheckBuy;
    if (action == "buy") return ShopCall::Buy;
    if (action == "data") return ShopCall::Data;
    return std::nullopt;
}

std::string_view shopCallName(ShopCall call) {
    switch (call) {
        case ShopCall::CheckBuy: return "check_buy";
        case ShopCall::Buy: return "buy";
        case ShopCall::Data: return "data";
    }
    return "";
}

ShopApi::ShopApi(UserStore& store, const Catalogue& catalogue, const StoreKey& key, std::chrono::seconds payload_ttl)
    : store_(store), catalogue_(catalogue), key_(key), payload_ttl_(payload_ttl) {}

ShopAnswer ShopApi::answer(ShopCall call, std::string_view session, const ShopForm& form) {
    // The product rows are the same for everyone.
    if (call == ShopCall::Data) return data();
    // Without a known session nothing is decided: HTTP 401, not a refusal,
    // so that a client keeps a receipt the store has already consumed.
    auto undecided = [](std::string_view message) {
        ShopAnswer a = refusal(ShopError::NoSession, message);
        a.http_status = 401;
        return a;
    };
    // The form of the key is tested first, so a malformed one never costs a database lookup.
    if (!isHexToken(session, kSessionLength)) return undecided("no session");
    const auto user = store_.findBySession(session);
    if (!user) return undecided("unknown session");
    return call == ShopCall::CheckBuy ? checkBuy(*user, form) : buy(*user, form);
}

ShopAnswer ShopApi::checkBuy(const User& user, const ShopForm& form) {
    const auto product_id = field(form, "product_id");
    if (!product_id) return refusal(ShopError::MalformedForm, "product_id missing");
    const Product* product = catalogue_.find(*product_id);
    if (!product) return refusal(ShopError::UnknownProduct, "unknown product");
    // Wall-clock milliseconds: a lifetime of 3600 seconds adds 3,600,000. The time is stored with
    // the payload, but credit() does not refuse by it.
    const auto expires = nowMs() + std::chrono::duration_cast<std::chrono::milliseconds>(payload_ttl_).count();
    // Each call stores a new payload, even for the same player and product. The id stored is the
    // catalogue's, the same one buy() later hands to credit() for comparison.
    const auto issued = store_.issuePayload(user.id, product->product_id, expires);
    json receipt{{"receipt_id", issued.receipt_id},
                 {"uid", user.id},
                 {"product_id", product->product_id},
                 {"payload", issued.payload},
                 {"payment_id", "pay-" + std::to_string(issued.receipt_id)},
                 {"num", product->points},
                 {"price", product->price},
                 {"receipt_status", 0}};
    return {json{{"error_code", 0}, {"receipt_data", std::move(receipt)}}.dump(), false};
}

ShopAnswer ShopApi::buy(const User& user, const ShopForm& form) {
    const auto product_id = field(form, "product_id");
    const auto signed_data = field(form, "signed_data");
    const auto signature = field(form, "signature");
    if (!product_id || !signed_data || !signature)
        return refusal(ShopError::MalformedForm, "product_id, signed_data or signature missing");
    const Product* product = catalogue_.find(*product_id);
    if (!product) return refusal(ShopError::UnknownProduct, "unknown product");
    // The signature covers the exact bytes received, so it is checked on the raw text, before
    // anything in that text is parsed or believed.
    if (!key_.verifies(*signed_data, *signature)) return refusal(ShopError::BadSignature, "signature does not verify");
    const auto purchase = readPurchase(*signed_data);
    if (!purchase) return refusal(ShopError::BadPurchase, "signed_data is not a purchase record");
    // A payment still pending (or cancelled) is not paid: nothing is
    // credited, and the payload stays unspent for when it is.
    if (purchase->state != 0) return refusal(ShopError::NotPaid, "the purchase is not paid (pending or cancelled)");
    // Compares catalogue entries by address. An id the catalogue does not know gives null, which
    // differs from `product` and is refused as well.
    if (catalogue_.find(purchase->product_id) != product)
        return refusal(ShopError::ProductMismatch, "the purchase is of another product");

    UserStore::Purchase p;
    p.user_id = user.id;
    p.product_id = product->product_id;
    p.payload = purchase->payload;
    p.purchase_token = purchase->token;
    p.order_id = purchase->order_id;
    p.purchase_time_ms = purchase->time_ms;
    // The amount comes from the catalogue entry, not from the form or the signed record.
    p.points = product->credit();
    const auto result = store_.credit(p);
    using O = UserStore::CreditOutcome;
    // Repeated shares the success path with Credited, so a client that lost the first answer can
    // send the same purchase again and get its entry and balance without a second credit.
    switch (result.outcome) {
        case O::Credited:
        case O::Repeated: break;
        case O::TokenOfAnotherUser:
            return refusal(ShopError::TokenOfAnotherUser, "purchase registered by another user");
        case O::UnknownPayload: return refusal(ShopError::UnknownPayload, "payload not issued");
        case O::ForeignPayload: return refusal(ShopError::ForeignPayload, "payload issued for another user or product");
        case O::ExpiredPayload: return refusal(ShopError::ExpiredPayload, "payload expired before the purchase");
        case O::UsedPayload: return refusal(ShopError::UsedPayload, "payload used by another purchase");
    }
    json point{{"service_no", result.entry},
               {"service_id", product->product_id},
               {"char_id", user.id},
               {"point", result.balance},
               {"invite_code", inviteCode(user.id)}};
    // `credited` is true just for the call that added the points; a repeat gets the same kind of
    // JSON with the flag false.
    return {json{{"error_code", 0}, {"service_point", std::move(point)}}.dump(), result.outcome == O::Credited};
}

ShopAnswer ShopApi::data() const {
    // Starting from an explicit array makes an empty catalogue come out as [] and not null.
    json rows = json::array();
    for (const auto& p : catalogue_.products())
        rows.push_back({{"product_id", p.product_id}, {"num", p.points}, {"price", p.price}, {"bonus", p.bonus}});
    return {json{{"error_code", 0}, {"shop_data", std::move(rows)}}.dump(), false};
}

}  // namespace sandbox
