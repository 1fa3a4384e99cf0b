// Fault switches of the shop host, per call kind, for tests and demos.
#pragma once

#include "ShopApi.h"

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace sandbox {

enum class Fault {
    None,
    Refuse,          // connections reset as soon as they are accepted (all calls)
    Http500,         // HTTP 500, nothing done
    Close,           // connection closed before any answer, nothing done
    Hang,            // never answers (until the client or the server gives up), nothing done
    NotJson,         // HTTP 200 with an HTML text, nothing done
    NoErrorCode,     // HTTP 200 with JSON that has no "error_code", nothing done
    Delay,           // waits `seconds`, then does the call and answers (nothing when the client left)
    CreditThenDrop,  // does the call (buy credits), then closes the connection without the answer
    // A broken shop server: the call is done, then its answer (or what it
    // did) goes wrong in one way, as an operator's server might get it wrong.
    RepeatCredits,       // buy: a repeated purchase token is credited again
    ErrorCodeText,       // "error_code" is answered as a string ("0")
    NoServicePoint,      // buy: the answer has no "service_point"
    AcceptForeignToken,  // buy: a token another player registered is accepted (error code 0)
    SessionRefusal200,   // a call without a known session is refused with HTTP 200, not 401
    CreditWithoutBonus,  // buy: a new purchase credits the product's points without its bonus
    StaleBalance,        // buy: "point" is the balance from before the purchase's credit
    RefuseLatePurchase,  // buy: a purchase made after its payload's expiry is refused (error code 9)
    CaseSensitiveIds,    // check_buy, buy: a product_id not written exactly as the catalogue's is unknown (3)
    CreditPending,       // buy: a purchase not paid (pending) is credited and accepted (error code 0)
    ErrorCode,           // HTTP 200 with {"error_code": N} (N from `seconds`, not 0), nothing done: a server that
                         // refuses this way, e.g. an expired session
    Redirect,            // a redirect (the status from `seconds`, 300 to 399) to the same address on another host,
                         // redirect.invalid, nothing done: a proxy or server that moves the shop elsewhere
};

std::optional<Fault> faultNamed(std::string_view name);
std::string_view faultName(Fault fault);

struct FaultSetting {
    Fault fault = Fault::None;
    int seconds = 0;  // Delay: the wait; ErrorCode: the code; Redirect: the status
};

// What an answer fault may read and change besides the answer.
struct ShopState {
    UserStore& store;
    const Catalogue& catalogue;
    std::string_view session;
    const ShopForm& form;
};
// Applies the answer faults (RepeatCredits ... StaleBalance, CreditPending)
// to the answer the shop gave; every other fault leaves it as it is.
void breakAnswer(Fault fault, ShopCall call, ShopState state, ShopAnswer& answer);
// The refusal a broken server gives before the shop looks at the call
// (RefuseLatePurchase, CaseSensitiveIds), or nothing when the shop answers.
std::optional<ShopAnswer> refuseFirst(Fault fault, ShopCall call, ShopState state);

// One switch: which call ("all" or a call's name) and its setting.
struct FaultSpec {
    std::optional<ShopCall> call;  // none: all three
    FaultSetting setting;
};
// Reads "CALL=FAULT[:SECONDS]" (CALL: check_buy, buy, data or all; FAULT a
// name of faultName, "none" to clear; SECONDS from 0 to 3600, only for delay
// and required there; for error_code the code instead, a non-zero 32-bit
// number; for redirect the status, 300 to 399). Refuse is only for "all". Gives the reason on error.
std::optional<FaultSpec> parseFaultSpec(std::string_view text, std::string* error = nullptr);
// The same from separate values, as the control endpoint receives them.
std::optional<FaultSpec> makeFaultSpec(std::string_view call, std::string_view fault, std::string_view seconds,
                                       std::string* error);

// Thread-safe.
class FaultSwitches {
public:
    void set(const FaultSpec& wanted);
    FaultSetting get(ShopCall call) const;
    bool refusing() const;
    // {"check_buy":{"fault":"none","seconds":0},"buy":...,"data":...}
    std::string json() const;

private:
    mutable std::mutex mutex_;
    std::array<FaultSetting, 3> settings_{};
};

}  // namespace sandbox
