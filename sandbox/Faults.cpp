/*
 * Turns switch texts such as "buy=delay:5" into checked settings, holds one setting per shop call
 * behind a mutex, and carries out the faults that need the shop's own data. A text passes through
 * parseFaultSpec and makeFaultSpec into a FaultSpec, which FaultSwitches::set stores and get hands
 * back as a copy. refuseFirst may answer in the shop's place; breakAnswer rewrites an answer the
 * shop gave and for some faults also changes the player's stored balance. For the remaining
 * faults, such as hang or redirect, just the name and number are handled here.
 */
#include "Faults.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <optional>
#include <utility>

namespace sandbox {

namespace {

// Read in both directions, by faultNamed and faultName. A new Fault needs an entry here and a
// larger array size: without the entry its name is refused as unknown and it is reported as
// "none"; a size raised alone adds an entry with an empty name.
constexpr std::array<std::pair<Fault, std::string_view>, 21> kNames = {{
    {Fault::None, "none"},
    {Fault::Refuse, "refuse"},
    {Fault::Http500, "http500"},
    {Fault::Close, "close"},
    {Fault::Hang, "hang"},
    {Fault::NotJson, "not_json"},
    {Fault::NoErrorCode, "no_error_code"},
    {Fault::Delay, "delay"},
    {Fault::CreditThenDrop, "credit_then_drop"},
    {Fault::RepeatCredits, "repeat_credits"},
    {Fault::ErrorCodeText, "error_code_text"},
    {Fault::NoServicePoint, "no_service_point"},
    {Fault::AcceptForeignToken, "accept_foreign_token"},
    {Fault::SessionRefusal200, "session_refusal_200"},
    {Fault::CreditPending, "credit_pending"},
    {Fault::ErrorCode, "error_code"},
    {Fault::Redirect, "redirect"},
    {Fault::CreditWithoutBonus, "credit_without_bonus"},
    {Fault::StaleBalance, "stale_balance"},
    {Fault::RefuseLatePurchase, "refuse_late_purchase"},
    {Fault::CaseSensitiveIds, "case_sensitive_ids"},
}};
constexpr int kMaxDelay = 3600;
constexpr std::array<ShopCall, 3> kCalls = {ShopCall::CheckBuy, ShopCall::Buy, ShopCall::Data};

// Lets a parser write `return fail(...)`: the result is always empty, and the message is dropped
// when the caller passed no place for it.
std::optional<FaultSpec> fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return std::nullopt;
}

// Credits the form's product to the session's player outside the shop's
// rules (the broken servers' doing): the player as changed and the product,
// or nothing when either is unknown.
std::optional<std::pair<User, const Product*>> creditForm(ShopState state) {
    // ShopState is copied but holds references, so the credit reaches the shared store. The
    // returned Product points into the catalogue and is valid as long as that is.
    const auto user = state.store.findBySession(state.session);
    const auto product = state.form.find("product_id");
    const Product* p = product == state.form.end() ? nullptr : state.catalogue.find(product->second);
    if (!user || !p) return std::nullopt;
    // The sum is made on the record modify hands over, not on the copy looked up above, which may
    // be out of date by now.
    const auto changed = state.store.modify(user->id, [&](User& u) { u.service_p += p->credit(); });
    if (!changed) return std::nullopt;
    return std::make_pair(*changed, p);
}

}  // namespace

void breakAnswer(Fault fault, ShopCall call, ShopState state, ShopAnswer& answer) {
    using nlohmann::json;
    // Only the answer faults read the answer; the others leave it unparsed.
    if (fault != Fault::RepeatCredits && fault != Fault::ErrorCodeText && fault != Fault::NoServicePoint &&
        fault != Fault::AcceptForeignToken && fault != Fault::SessionRefusal200 && fault != Fault::CreditWithoutBonus &&
        fault != Fault::StaleBalance && fault != Fault::CreditPending)
        return;
    // Parsing without exceptions: a text that is not JSON gives a discarded value, which is no
    // object, so the answer stays as it was.
    json doc = json::parse(answer.json, nullptr, false);
    if (!doc.is_object()) return;
    // An iterator into doc: a case that assigns a whole new doc must be done with it first.
    const auto code = doc.find("error_code");
    // An integer 0 counts as accepted; a missing code or the text "0" does not.
    const bool accepted = code != doc.end() && code->is_number_integer() && code->get<int>() == 0;
    switch (fault) {
        case Fault::RepeatCredits: {
            // A repeat is an accepted buy that credited nothing: credit it.
            if (call != ShopCall::Buy || !accepted || answer.credited || !doc.contains("service_point")) return;
            const auto credit = creditForm(state);
            if (!credit) return;
            // Shows the balance after the extra credit: with 1000 points and 100 bonus, a player
            // at 1100 after the first purchase is stored and answered as 2200 after the repeat.
            doc["service_point"]["point"] = credit->first.service_p;
            answer.credited = true;
            break;
        }
        // Has no check of the call, so refusals and all three calls are affected: 4 becomes "4".
        case Fault::ErrorCodeText:
            if (code == doc.end() || !code->is_number_integer()) return;
            doc["error_code"] = std::to_string(code->get<int>());
            break;
        case Fault::NoServicePoint:
            // erase returns how many keys it removed; 0 means there was nothing to leave out. A
            // credit already made stays in the store.
            if (call != ShopCall::Buy || doc.erase("service_point") == 0) return;
            break;
        case Fault::AcceptForeignToken: {
            if (call != ShopCall::Buy || code == doc.end() || *code != static_cast<int>(ShopError::TokenOfAnotherUser))
                return;
            const auto user = state.store.findBySession(state.session);
            if (!user) return;
            const auto product = state.form.find("product_id");
            // Nothing is credited: "point" is the player's present balance, and the id is echoed
            // as the form wrote it, not in the catalogue's spelling.
            doc = json{{"error_code", 0},
                       {"service_point",
                        {{"service_no", 0},
                         {"service_id", product == state.form.end() ? "" : product->second},
                         {"char_id", user->id},
                         {"point", user->service_p},
                         {"invite_code", ""}}}};
            break;
        }
        // Changes the status alone and returns, so the body keeps its exact text instead of being
        // written anew below.
        case Fault::SessionRefusal200:
            if (answer.http_status == 401) answer.http_status = 200;
            return;
        case Fault::CreditWithoutBonus:
        case Fault::StaleBalance: {
            // Only a purchase that was credited now: a repeat answers the
            // balance as it is.
            if (call != ShopCall::Buy || !accepted || !answer.credited || !doc.contains("service_point")) return;
            const auto user = state.store.findBySession(state.session);
            const auto product = state.form.find("product_id");
            const Product* p = product == state.form.end() ? nullptr : state.catalogue.find(product->second);
            if (!user || !p) return;
            // The shop has already credited points and bonus. From a balance of 500 and a product
            // of 1000 + 100, the store holds 1600: a stale balance answers 500 and leaves the
            // store at 1600, while the missing bonus is taken out of the store too, which then
            // holds and answers 1500.
            if (fault == Fault::StaleBalance) {
                doc["service_point"]["point"] = user->service_p - p->credit();
                break;
            }
            const auto changed = state.store.modify(user->id, [&](User& u) { u.service_p -= p->bonus; });
            if (!changed) return;
            doc["service_point"]["point"] = changed->service_p;
            break;
        }
        case Fault::CreditPending: {
            // A server that never reads the purchase's state: what it refused
            // as not paid is credited after all.
            if (call != ShopCall::Buy || code == doc.end() || *code != static_cast<int>(ShopError::NotPaid)) return;
            // Credits before the refusal is replaced, so if the player or product is unknown the
            // refusal stands.
            const auto credit = creditForm(state);
            if (!credit) return;
            doc = json{{"error_code", 0},
                       {"service_point",
                        {{"service_no", 0},
                         {"service_id", credit->second->product_id},
                         {"char_id", credit->first.id},
                         {"point", credit->first.service_p},
                         {"invite_code", ""}}}};
            answer.credited = true;
            break;
        }
        default: return;
    }
    answer.json = doc.dump();
}

std::optional<ShopAnswer> refuseFirst(Fault fault, ShopCall call, ShopState state) {
    using nlohmann::json;
    if (fault != Fault::RefuseLatePurchase && fault != Fault::CaseSensitiveIds) return std::nullopt;
    // A call without a known session is left to the shop, which then gives its own answer to it.
    if (call == ShopCall::Data || !state.store.findBySession(state.session)) return std::nullopt;
    auto refusal = [](ShopError code, std::string_view message) {
        return ShopAnswer{json{{"error_code", static_cast<int>(code)}, {"message", message}}.dump(), false};
    };
    if (fault == Fault::CaseSensitiveIds) {
        const auto product = state.form.find("product_id");
        if (product == state.form.end()) return std::nullopt;
        // Compares exactly instead of using Catalogue::find, which ignores case: "GEM_100" is
        // refused here although find would match it to "gem_100".
        for (const auto& p : state.catalogue.products())
            if (p.product_id == product->second) return std::nullopt;
        return refusal(ShopError::UnknownProduct, "unknown product");
    }
    if (call != ShopCall::Buy) return std::nullopt;
    const auto signed_data = state.form.find("signed_data");
    if (signed_data == state.form.end()) return std::nullopt;
    // Signed data that is unreadable, or lacks a text payload or an integer time, is no reason to
    // refuse here: the shop judges it.
    const json record = json::parse(signed_data->second, nullptr, false);
    if (!record.is_object() || !record.contains("developerPayload") || !record["developerPayload"].is_string() ||
        !record.contains("purchaseTime") || !record["purchaseTime"].is_number_integer())
        return std::nullopt;
    const auto expires = state.store.payloadExpiry(record["developerPayload"].get<std::string>());
    // A purchase at the very moment of expiry still passes: with an expiry of 1000, a time of 1000
    // goes on to the shop and 1001 is refused.
    if (!expires || record["purchaseTime"].get<std::int64_t>() <= *expires) return std::nullopt;
    return refusal(ShopError::ExpiredPayload, "payload expired before the purchase");
}

std::optional<Fault> faultNamed(std::string_view name) {
    for (const auto& [fault, n] : kNames)
        if (n == name) return fault;
    return std::nullopt;
}

std::string_view faultName(Fault fault) {
    for (const auto& [f, n] : kNames)
        if (f == fault) return n;
    return "none";
}

std::optional<FaultSpec> makeFaultSpec(std::string_view call, std::string_view fault, std::string_view seconds,
                                       std::string* error) {
    // The documented "error_code:4" and "delay:5" as one word: the number
    // after the colon is the seconds field.
    if (const auto colon = fault.find(':'); colon != std::string_view::npos) {
        // Checked before the number is taken from the fault, which would otherwise silently
        // replace the one given separately.
        if (!seconds.empty()) return fail(error, "the number is given twice (in the fault and as seconds)");
        // The number is cut out first, since shortening the fault loses it. "delay:5:6" leaves
        // "5:6", which the number checks below refuse.
        seconds = fault.substr(colon + 1);
        fault = fault.substr(0, colon);
    }
    FaultSpec wanted;
    if (call != "all") {
        // For "all" the call stays empty, which FaultSwitches::set takes as every call.
        wanted.call = shopCallNamed(call);
        if (!wanted.call)
            return fail(error, "unknown call \"" + std::string(call) + "\" (check_buy, buy, data or all)");
    }
    const auto f = faultNamed(fault);
    if (!f) return fail(error, "unknown fault \"" + std::string(fault) + "\"");
    wanted.setting.fault = *f;
    if (*f == Fault::Refuse && wanted.call)
        return fail(error, "refuse is for all calls: a connection is refused before its call is known");
    if (*f == Fault::Delay) {
        int value = -1;
        // from_chars stops at the first character that does not fit, so the end must be the end of
        // the text: "5s" is refused, as are "+5" and a number too large for an int.
        const auto [end, ec] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), value);
        if (seconds.empty() || ec != std::errc() || end != seconds.data() + seconds.size() || value < 0 ||
            value > kMaxDelay)
            return fail(error, "delay needs seconds from 0 to " + std::to_string(kMaxDelay));
        wanted.setting.seconds = value;
    } else if (*f == Fault::ErrorCode) {
        // Negative codes are allowed; 0 is refused because it means success.
        int value = 0;
        const auto [end, ec] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), value);
        if (seconds.empty() || ec != std::errc() || end != seconds.data() + seconds.size() || value == 0)
            return fail(error, "error_code needs a non-zero code");
        wanted.setting.seconds = value;
    } else if (*f == Fault::Redirect) {
        int value = 0;
        const auto [end, ec] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), value);
        if (seconds.empty() || ec != std::errc() || end != seconds.data() + seconds.size() || value < 300 ||
            value > 399)
            return fail(error, "redirect needs a status from 300 to 399");
        wanted.setting.seconds = value;
    } else if (!seconds.empty()) {
        // Also holds for "none": "none:3" is an error, while "none:" passes because its number is
        // empty.
        return fail(error, "only delay, error_code and redirect take a number");
    }
    return wanted;
}

// "buy=delay:5" is split into "buy", "delay" and "5". Without a colon, substr up to npos takes the
// whole rest as the fault.
std::optional<FaultSpec> parseFaultSpec(std::string_view text, std::string* error) {
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) return fail(error, "expected CALL=FAULT[:SECONDS]");
    const std::string_view rest = text.substr(eq + 1);
    const auto colon = rest.find(':');
    return makeFaultSpec(text.substr(0, eq), rest.substr(0, colon),
                         colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1), error);
}

void FaultSwitches::set(const FaultSpec& wanted) {
    std::lock_guard lock(mutex_);
    if (wanted.call) {
        // The call's enum value is the index, so the ShopCall values must stay within 0 to 2.
        settings_[static_cast<std::size_t>(*wanted.call)] = wanted.setting;
    } else {
        settings_.fill(wanted.setting);
    }
}

FaultSetting FaultSwitches::get(ShopCall call) const {
    std::lock_guard lock(mutex_);
    return settings_[static_cast<std::size_t>(call)];
}

bool FaultSwitches::refusing() const {
    std::lock_guard lock(mutex_);
    // One refusing slot is enough. After "all=refuse", a later "buy=none" clears one slot and the
    // other two keep the host refusing; "all=none" ends it.
    for (const auto& s : settings_)
        if (s.fault == Fault::Refuse) return true;
    return false;
}

std::string FaultSwitches::json() const {
    // Held for the whole loop, so the three settings shown belong to the same moment.
    std::lock_guard lock(mutex_);
    nlohmann::json out = nlohmann::json::object();
    for (ShopCall call : kCalls) {
        const auto& s = settings_[static_cast<std::size_t>(call)];
        // "seconds" carries the code or status for error_code and redirect. The JSON object sorts
        // its keys, so the order of kCalls does not show.
        out[std::string(shopCallName(call))] = {{"fault", faultName(s.fault)}, {"seconds", s.seconds}};
    }
    return out.dump();
}

}  // namespace sandbox
