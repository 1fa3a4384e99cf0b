// The shop API's three calls (check_buy, buy, data): form fields in, one
// JSON object out, with "error_code" 0 when the call was accepted.
#pragma once

#include "Catalogue.h"
#include "StoreSignature.h"
#include "UserStore.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace sandbox {

enum class ShopCall { CheckBuy, Buy, Data };
// "check_buy", "buy", "data"; nothing for any other action.
std::optional<ShopCall> shopCallNamed(std::string_view action);
std::string_view shopCallName(ShopCall call);

// The error codes of the answers (docs/sandbox.md lists them for clients).
enum class ShopError {
    None = 0,
    MalformedForm = 1,    // a required field missing, empty or given twice; unknown action
    NoSession = 2,        // "session_id" header missing or not a session of this server (HTTP 401)
    UnknownProduct = 3,   // product_id not in the catalogue
    BadSignature = 4,     // signature not the store's over signed_data
    BadPurchase = 5,      // signed_data not a purchase record (fields missing or of the wrong type)
    ProductMismatch = 6,  // the purchase's productId is not the form's product_id
    UnknownPayload = 7,
    ForeignPayload = 8,  // issued to another user or for another product
    ExpiredPayload = 9,  // no longer answered: a charged purchase is credited whatever its age
    UsedPayload = 10,    // the payload was spent by another purchase
    TokenOfAnotherUser = 11,
    NotPaid = 12,  // the signed purchaseState is not 0 (purchased): pending, cancelled or unknown
};

// Form fields as the HTTP layer decoded them (a name may repeat).
using ShopForm = std::multimap<std::string, std::string>;

struct ShopAnswer {
    std::string json;
    bool credited = false;  // buy only: this call added points
    // 401 when the session is missing or unknown: the call was not decided,
    // so a client keeps its receipt and retries under a new session.
    int http_status = 200;
};

class ShopApi {
public:
    ShopApi(UserStore& store, const Catalogue& catalogue, const StoreKey& key, std::chrono::seconds payload_ttl);

    // Answers one call for the session key of the "session_id" header.
    ShopAnswer answer(ShopCall call, std::string_view session, const ShopForm& form);

private:
    ShopAnswer checkBuy(const User& user, const ShopForm& form);
    ShopAnswer buy(const User& user, const ShopForm& form);
    ShopAnswer data() const;

    UserStore& store_;
    const Catalogue& catalogue_;
    const StoreKey& key_;
    std::chrono::seconds payload_ttl_;
};

}  // namespace sandbox
