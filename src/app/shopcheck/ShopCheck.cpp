#include "app/shopcheck/ShopCheck.h"

#include <chrono>
#include <cmath>
#include <iomanip>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/shopcheck/RecordingTransfers.h"
#include "core/BuildSettings.h"
#include "core/DataManager.h"
#include "engine/Engine.h"
#include "engine/HeadlessHost.h"
#include "platform/curl/CurlTransferFactory.h"
#include "platform/sandbox_store/PurchaseSigning.h"
#include "shop/PrimeManager.h"
#include "shop/ShopApi.h"

namespace app::shopcheck {

namespace {

using nlohmann::json;
using Receipt = PrimeManager::ReceiptData;
using Clock = std::chrono::steady_clock;

// One of the client's shop calls, waiting as long as the checker wants
// instead of the client's own timeout, so that a slow answer is still read.
template <class Api>
class CheckedCall : public Api {
public:
    void setTimeout(int seconds) { this->time_out = seconds; }
};

// Thrown when a call was not answered within the patience: a server that
// stopped answering would make every later call wait as long.
struct GaveUp {
    std::string call;
};

// What one call brought back.
struct Outcome {
    std::string status;  // the client's status word; empty when given up
    Exchange exchange;
    bool sent = false;
    json answer;  // the body when it is JSON, else discarded
};

std::optional<std::int64_t> integerAt(const json& doc, const char* key) {
    if (!doc.is_object()) return std::nullopt;
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

const std::string* textAt(const json& doc, const char* key) {
    if (!doc.is_object()) return nullptr;
    const auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

std::optional<std::int64_t> errorCode(const Outcome& o) { return integerAt(o.answer, "error_code"); }

std::optional<std::int64_t> balance(const Outcome& o) {
    if (!o.answer.is_object() || !o.answer.contains("service_point")) return std::nullopt;
    return integerAt(o.answer["service_point"], "point");
}

bool readBalance(const Outcome& o, std::int64_t& out) {
    const auto b = balance(o);
    if (!b) return false;
    out = *b;
    return true;
}

std::string milliseconds(double seconds) { return std::to_string(std::lround(seconds * 1000)) + " ms"; }

std::string secondsText(double seconds) {
    std::ostringstream s;
    s << seconds;
    return s.str() + " s";
}

// What came back, in a few words: "HTTP 200, error_code 4".
std::string describe(const Outcome& o) {
    if (!o.sent) return "not sent";
    if (!o.exchange.done) return "no answer after " + milliseconds(o.exchange.seconds);
    if (o.exchange.status == 0) return "no answer: " + o.exchange.error;
    std::string s = "HTTP " + std::to_string(o.exchange.status);
    if (!o.answer.is_object()) return s + " with a body that is not a JSON object";
    const auto it = o.answer.find("error_code");
    if (it == o.answer.end()) return s + " without error_code";
    if (!it->is_number_integer()) return s + ", error_code " + it->dump() + " (not an integer)";
    return s + ", error_code " + it->dump();
}

std::string randomHex(std::size_t digits) {
    static std::random_device device;
    static std::mt19937_64 generator(device());
    static const char* kDigits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < digits; ++i) out.push_back(kDigits[generator() % 16]);
    return out;
}

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class Runner {
public:
    Runner(const CheckOptions& options, const platform::sandbox_store::PurchaseSigner& signer)
        : o_(options), signer_(signer), host_(engine_) {
        engine_.log().setStderr(false);
        engine_.app().platform = engine::Platform::Android;
        // Quick frames: a call's outcome is read a frame after its transfer ends.
        engine_.clock().setTargetFrameRate(250);
        saved_ = BuildSettings::current();
        std::string host = o_.shopApiHost;
        while (!host.empty() && host.back() == '/') host.pop_back();
        BuildSettings::current().shopApiHost = host;
        platform::curl::CurlOptions http;
        http.caFile = o_.caFile.string();
        auto recorder =
            std::make_unique<RecordingTransfers>(std::make_unique<platform::curl::CurlTransferFactory>(http));
        recorder_ = recorder.get();
        engine_.setTransferFactory(std::move(recorder));
        auto& holder = engine_.scene().createObject("DataManager");
        holder.addComponent<PrimeAndroidManager>();
        data_ = &holder.addComponent<DataManager>();
        host_.runFrames(1, engine::Pacing::Real);
        report_.shopApiHost = host;
        report_.timeout = o_.timeout;
        for (const auto& [name, title] : kChecks) report_.checks.push_back({name, title, Verdict::Skip, "not reached"});
    }
    ~Runner() { BuildSettings::current() = saved_; }
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    CheckReport run();

private:
    void runChecks();
    static constexpr std::pair<const char*, const char*> kChecks[] = {
        {"tls", "TLS verified"},
        {"timing", "Every call answered within the client's timeout"},
        {"data_rows", "data answers the product rows"},
        {"check_buy_receipt", "check_buy answers a receipt_data with the payload"},
        {"buy_service_point", "buy answers the new service_point"},
        {"purchase_credited", "A signed purchase is credited"},
        {"repeat_idempotent", "The same token again: answered like the first, nothing credited"},
        {"other_player_token", "The same token from another player is refused"},
        {"bad_signature", "A bad signature is refused"},
        {"foreign_payload", "A foreign payload is refused"},
        {"spent_payload", "A spent payload is refused"},
        {"product_mismatch", "A product other than the signed one is refused"},
        {"no_session", "A call without a known session is refused, nothing cleared"},
        {"pending_refused", "A purchase whose payment is pending is refused, nothing credited"},
    };

    Check& check(std::string_view name) {
        for (auto& c : report_.checks)
            if (c.name == name) return c;
        throw std::logic_error("no check " + std::string(name));
    }
    void judge(std::string_view name, bool pass, std::string why) {
        Check& c = check(name);
        c.verdict = pass ? Verdict::Pass : Verdict::Fail;
        c.why = std::move(why);
    }
    void skip(std::string_view name, std::string why) {
        Check& c = check(name);
        c.verdict = Verdict::Skip;
        c.why = std::move(why);
    }

    // Sends one call with `session` as the client's session and waits for
    // its status word (or gives up after the patience).
    template <class Api, class Send>
    Outcome call(const char* name, std::string purpose, const std::string& session, Send send) {
        data_->session_id = session;
        auto& obj = engine_.scene().createObject(std::string("shopcheck ") + name);
        auto& api = obj.template addComponent<CheckedCall<Api>>();
        api.setTimeout(static_cast<int>(std::ceil(o_.patience)));
        Outcome out;
        api.Subscribe([&out](const std::string& status) { out.status = status; });
        const std::size_t first = recorder_->count();
        send(api);
        const auto deadline = Clock::now() + std::chrono::duration<double>(o_.patience + 1.0);
        while (out.status.empty() && Clock::now() < deadline) host_.runFrames(1, engine::Pacing::Real);
        if (recorder_->count() > first) {
            out.sent = true;
            out.exchange = recorder_->exchange(first);
            if (out.exchange.done) out.answer = json::parse(out.exchange.text, nullptr, false);
            if (out.answer.is_discarded()) out.answer = nullptr;
        }
        engine_.scene().destroy(obj);
        host_.runFrames(1, engine::Pacing::Real);

        Call c{name, std::move(purpose), out.status, out.exchange.status, out.exchange.seconds, "", out.exchange.error};
        if (out.answer.is_object() && out.answer.contains("error_code")) c.error_code = out.answer["error_code"].dump();
        report_.calls.push_back(std::move(c));
        // The call's own timeout is the patience: "TIMEOUT" is given up too.
        if (out.status.empty() || out.status == "TIMEOUT")
            throw GaveUp{std::string(name) + " (" + report_.calls.back().purpose + ")"};
        return out;
    }

    Outcome data() {
        return call<ShopDataApi>("data", "the product rows", o_.session, [](auto& api) { api.Request(); });
    }
    Outcome checkBuy(const std::string& session, const std::string& product, std::string purpose) {
        return call<ShopCheckBuyApi>("check_buy", std::move(purpose), session,
                                     [&](auto& api) { api.Request(product); });
    }
    Outcome buy(const std::string& session, const Receipt& receipt, std::string purpose) {
        return call<ShopBuyApi>("buy", std::move(purpose), session, [&](auto& api) { api.Request(receipt); });
    }
    // The payload check_buy issued, read as leniently as possible so that a
    // malformed answer is judged once, by its own check.
    std::optional<std::string> issue(const std::string& session, std::string purpose) {
        const Outcome o = checkBuy(session, product_, std::move(purpose));
        if (!o.answer.is_object() || !o.answer.contains("receipt_data")) return std::nullopt;
        const std::string* payload = textAt(o.answer["receipt_data"], "payload");
        if (!payload || payload->empty()) return std::nullopt;
        return *payload;
    }
    // A store purchase of `signedProduct` carrying `payload`, signed as the
    // store signs it, registered under `formProduct`.
    Receipt purchase(const std::string& formProduct, const std::string& signedProduct, const std::string& payload,
                     int state = engine::StorePurchase::kPurchased) {
        engine::StorePurchase p;
        p.orderId = "SBX.shopcheck-" + randomHex(16);
        p.packageName = o_.packageName;
        p.productId = signedProduct;
        p.purchaseTime = nowMs();
        p.purchaseState = state;
        p.developerPayload = payload;
        p.purchaseToken = "shopcheck-" + randomHex(32);
        const std::string signedData = platform::sandbox_store::purchaseData(p);
        return Receipt(formProduct, payload, "", signedData, signer_.sign(signedData));
    }
    // A fresh purchase of the product, registered: the balance it answers.
    std::optional<std::int64_t> probe(const std::string& session, const std::string& purpose) {
        const auto payload = issue(session, "payload for " + purpose);
        if (!payload) return std::nullopt;
        const Outcome o = buy(session, purchase(product_, product_, *payload), purpose);
        return errorCode(o) == 0 ? balance(o) : std::nullopt;
    }
    // Whether nothing was credited since `last` (which a fresh purchase now
    // moves on): true when not measurable; the reason grows by what was seen.
    bool creditedNothing(const std::string& session, std::optional<std::int64_t>& last, std::string& why,
                         const std::string& who) {
        const auto before = last;
        last = probe(session, "a fresh purchase after it (" + who + ")");
        if (!before || !credit_ || !last) {
            why += "; credit not measured for " + who + " (no balance to compare)";
            return true;
        }
        const std::int64_t extra = *last - *before - *credit_;
        if (extra == 0) {
            why += "; nothing credited to " + who;
            return true;
        }
        why += "; " + who + "'s balance moved by " + std::to_string(extra) + " besides the next purchase's " +
               std::to_string(*credit_);
        return false;
    }
    // A call that must be refused: the client reads it ("OK") and its
    // error code is not 0.
    bool refused(const Outcome& o, std::string& why) {
        why = describe(o);
        const auto code = errorCode(o);
        if (code && *code != 0 && o.status == "OK") {
            why = "refused with error_code " + std::to_string(*code);
            return true;
        }
        if (code == 0) {
            why = "accepted (error_code 0)";
        } else if (o.status != "OK") {
            why +=
                ": the client reads no answer there and keeps registering the purchase; refuse with HTTP 200 "
                "and a non-zero integer error_code";
        } else {
            why += ": a refusal needs a non-zero integer error_code";
        }
        return false;
    }

    void judgeData(const Outcome& d);
    void judgeCheckBuy(const Outcome& o);
    void judgeBuy(const Outcome& o);
    void refusalCheck(const char* name, const std::string& session, const Receipt& r, const std::string& purpose);
    void judgeTiming();
    void pendingPaymentCheck();

    const CheckOptions& o_;
    const platform::sandbox_store::PurchaseSigner& signer_;
    engine::Engine engine_;
    engine::HeadlessHost host_;
    RecordingTransfers* recorder_ = nullptr;
    DataManager* data_ = nullptr;
    BuildSettings saved_;
    CheckReport report_;

    std::vector<std::string> ids_;  // the products data named
    std::string product_, otherProduct_;
    std::optional<std::int64_t> credit_;  // what one purchase of product_ credits
    std::optional<std::int64_t> last_;    // the player's balance as last answered
    std::optional<std::int64_t> lastOther_;
};

void Runner::judgeData(const Outcome& d) {
    const bool https = report_.shopApiHost.rfind("https://", 0) == 0;
    if (!https) {
        judge("tls", false, "the shop API host is not an https:// address; the client speaks only HTTPS to it");
    } else if (d.exchange.status > 0) {
        judge("tls", true,
              "certificate and host name verified against " +
                  (o_.caFile.empty() ? std::string("the system's authorities") : o_.caFile.filename().string()));
    } else {
        judge("tls", false, "no verified TLS connection: " + describe(d));
    }

    const std::string got = describe(d);
    if (d.status != "OK" || errorCode(d) != 0) {
        judge("data_rows", false, got + "; expected HTTP 200 with error_code 0");
        return;
    }
    const auto rows = d.answer.find("shop_data");
    if (rows == d.answer.end() || !rows->is_array()) {
        judge("data_rows", false, "no \"shop_data\" array in the answer");
        return;
    }
    std::size_t n = 0;
    for (const auto& row : *rows) {
        ++n;
        const std::string at = "row " + std::to_string(n);
        const std::string* id = textAt(row, "product_id");
        if (!id || id->empty()) {
            judge("data_rows", false, at + ": no product_id text");
            return;
        }
        for (const char* key : {"num", "price", "bonus"}) {
            if (!integerAt(row, key)) {
                judge("data_rows", false, at + " (" + *id + "): \"" + key + "\" is not an integer");
                return;
            }
        }
        ids_.push_back(*id);
    }
    if (n == 0) {
        judge("data_rows", false, "\"shop_data\" holds no product: the client finds nothing to recover or sell");
        return;
    }
    judge("data_rows", true, std::to_string(n) + " rows, each with product_id, num, price and bonus");
}

void Runner::judgeCheckBuy(const Outcome& o) {
    if (o.status != "OK" || errorCode(o) != 0) {
        std::string why = describe(o) + "; expected HTTP 200 with an integer error_code 0";
        if (o.exchange.status == 401 || o.exchange.status == 403)
            why += " (is --session-id a session the landing page handed out, and still valid?)";
        judge("check_buy_receipt", false, why);
        return;
    }
    const auto r = o.answer.find("receipt_data");
    if (r == o.answer.end() || !r->is_object()) {
        judge("check_buy_receipt", false, "no \"receipt_data\" object: the client cannot start the store purchase");
        return;
    }
    const std::string* id = textAt(*r, "product_id");
    const std::string* payload = textAt(*r, "payload");
    if (!id || id->empty() || !payload || payload->empty()) {
        judge("check_buy_receipt", false, "receipt_data lacks a product_id or payload text");
        return;
    }
    judge("check_buy_receipt", true,
          "receipt_data for " + *id + " with a payload of " + std::to_string(payload->size()) + " bytes");
}

void Runner::judgeBuy(const Outcome& o) {
    if (o.status != "OK" || errorCode(o) != 0) {
        judge("buy_service_point", false, describe(o) + "; a signed purchase must be accepted (error_code 0)");
        return;
    }
    if (!o.answer.contains("service_point") || !o.answer["service_point"].is_object()) {
        judge("buy_service_point", false, "no \"service_point\" object: the client cannot show the new balance");
        return;
    }
    const auto point = balance(o);
    if (!point) {
        judge("buy_service_point", false, "service_point has no integer \"point\"");
        return;
    }
    judge("buy_service_point", true, "service_point with point " + std::to_string(*point));
}

void Runner::refusalCheck(const char* name, const std::string& session, const Receipt& r, const std::string& purpose) {
    std::string why;
    const bool ok = refused(buy(session, r, purpose), why);
    const bool nothing = creditedNothing(session, last_, why, "the player");
    judge(name, ok && nothing, why);
}

// A purchase the player chose to pay later, sent as the store signs it while
// it waits for the payment (purchaseState 2): nothing is paid, so it must be
// refused and nothing credited.
void Runner::pendingPaymentCheck() {
    const auto payload = issue(o_.session, "payload for a purchase whose payment is pending");
    if (!payload) {
        skip("pending_refused", "check_buy gave no payload");
        return;
    }
    refusalCheck("pending_refused", o_.session, purchase(product_, product_, *payload, engine::StorePurchase::kPending),
                 "a purchase signed with purchaseState 2 (pending)");
}

void Runner::judgeTiming() {
    const Call* slowest = nullptr;
    std::vector<std::string> late;
    for (const auto& c : report_.calls) {
        if (c.http_status > 0 && (!slowest || c.seconds > slowest->seconds)) slowest = &c;
        const bool unanswered = c.status.empty() || c.status == "TIMEOUT";
        if (c.seconds > o_.timeout || unanswered)
            late.push_back(c.name + " (" + c.purpose + ") " + (unanswered ? "unanswered after " : "") +
                           milliseconds(c.seconds));
    }
    if (late.empty() && !slowest) {
        skip("timing", "no call was answered");
        return;
    }
    if (late.empty()) {
        judge("timing", true,
              "slowest of " + std::to_string(report_.calls.size()) + " calls: " + slowest->name + " " +
                  milliseconds(slowest->seconds) + " (limit " + secondsText(o_.timeout) + ")");
        return;
    }
    std::string why =
        std::to_string(late.size()) + " past " + secondsText(o_.timeout) + ", where the client gives up: ";
    for (std::size_t i = 0; i < late.size(); ++i) why += (i ? "; " : "") + late[i];
    judge("timing", false, why);
}

CheckReport Runner::run() {
    try {
        runChecks();
    } catch (const GaveUp& g) {
        for (auto& c : report_.checks)
            if (c.verdict == Verdict::Skip && c.why == "not reached")
                c.why = "not reached: " + g.call + " was not answered within " + secondsText(o_.patience);
    }
    judgeTiming();
    return report_;
}

void Runner::runChecks() {
    const Outcome d = data();
    judgeData(d);
    product_ = !o_.productId.empty() ? o_.productId : ids_.empty() ? std::string() : ids_.front();
    for (const auto& id : ids_)
        if (otherProduct_.empty() && id != product_) otherProduct_ = id;
    if (otherProduct_.empty()) otherProduct_ = product_ + ".other";
    if (product_.empty()) {
        for (auto& c : report_.checks)
            if (c.verdict == Verdict::Skip && c.name != "timing")
                c.why = "no product to buy: data named none (give --product-id)";
        return;
    }

    // Two purchases: each must be accepted, and the difference of their
    // balances is what one purchase credits.
    const Outcome first = checkBuy(o_.session, product_, "payload for purchase 1");
    judgeCheckBuy(first);
    std::optional<std::string> payload1;
    if (first.answer.is_object() && first.answer.contains("receipt_data"))
        if (const std::string* p = textAt(first.answer["receipt_data"], "payload")) payload1 = *p;
    if (!payload1 || payload1->empty()) {
        for (auto& c : report_.checks)
            if (c.verdict == Verdict::Skip && c.name != "timing")
                c.why = "check_buy gave no payload to buy " + product_ + " with";
        return;
    }
    const Receipt p1 = purchase(product_, product_, *payload1);
    const Outcome b1 = buy(o_.session, p1, "purchase 1");
    judgeBuy(b1);
    const auto payload2 = issue(o_.session, "payload for purchase 2");
    const Receipt p2 = purchase(product_, product_, payload2.value_or(""));
    const Outcome b2 = buy(o_.session, p2, "purchase 2");
    // Plain numbers: g++ 12 at -O3 misreads optionals made in a conditional.
    std::int64_t balance1 = 0, balance2 = 0;
    const bool accepted = errorCode(b1) == 0 && errorCode(b2) == 0;
    const bool known = accepted && readBalance(b1, balance1) && readBalance(b2, balance2);
    if (!accepted) {
        judge("purchase_credited", false,
              "purchase 1: " + describe(b1) + "; purchase 2: " + describe(b2) + "; both were signed by the store");
    } else if (!known) {
        skip("purchase_credited", "buy answers no balance (see buy_service_point)");
    } else if (balance2 <= balance1) {
        judge("purchase_credited", false,
              "balance " + std::to_string(balance1) + " after purchase 1, " + std::to_string(balance2) +
                  " after purchase 2: the second purchase credited nothing");
    } else {
        credit_ = balance2 - balance1;
        judge("purchase_credited", true,
              "balance " + std::to_string(balance1) + " then " + std::to_string(balance2) + ": one purchase of " +
                  product_ + " credits " + std::to_string(balance2 - balance1));
    }
    if (known) last_ = balance2;

    {  // The client's retries and its recovery send the same purchase again.
        const Outcome again = buy(o_.session, p2, "purchase 2 again");
        std::string why = describe(again);
        bool ok = again.status == "OK" && errorCode(again) == 0;
        if (ok && known) {
            std::int64_t b = 0;
            if (readBalance(again, b) && b == balance2) {
                why = "error_code 0 and the same balance " + std::to_string(balance2);
            } else {
                ok = false;
                why = "answered balance " + (readBalance(again, b) ? std::to_string(b) : std::string("none")) +
                      ", the first answer was " + std::to_string(balance2);
            }
        } else if (ok) {
            why = "error_code 0 (no balance to compare)";
        } else {
            why += "; the client's retry of an accepted purchase needs error_code 0";
        }
        const bool nothing = creditedNothing(o_.session, last_, why, "the player");
        judge("repeat_idempotent", ok && nothing, why);
    }

    if (o_.secondSession.empty()) {
        skip("other_player_token", "needs another player's session (--second-session-id)");
    } else {
        lastOther_ = probe(o_.secondSession, "the other player's own purchase");
        std::string why;
        const bool ok = refused(buy(o_.secondSession, p2, "the player's token, from the other player"), why);
        const bool nothingOther = creditedNothing(o_.secondSession, lastOther_, why, "the other player");
        const bool nothing = creditedNothing(o_.session, last_, why, "the player");
        judge("other_player_token", ok && nothing && nothingOther, why);
    }

    if (const auto payload = issue(o_.session, "payload for a badly signed purchase")) {
        Receipt r = purchase(product_, product_, *payload);
        r.signature = signer_.sign(r.signed_data + " ");  // the store's signature of other bytes
        refusalCheck("bad_signature", o_.session, r, "a purchase with a bad signature");
    } else {
        skip("bad_signature", "check_buy gave no payload");
    }

    {
        std::optional<std::string> payload;
        std::string whose;
        if (!o_.secondSession.empty()) {
            payload = issue(o_.secondSession, "payload of the other player");
            whose = "a payload issued to the other player";
        } else {
            payload = randomHex(32);
            whose = "a payload never issued (no second session for one of another player)";
        }
        if (payload) {
            refusalCheck("foreign_payload", o_.session, purchase(product_, product_, *payload), whose);
            check("foreign_payload").why = whose + ": " + check("foreign_payload").why;
        } else {
            skip("foreign_payload", "check_buy gave the other player no payload");
        }
    }

    refusalCheck("spent_payload", o_.session, purchase(product_, product_, *payload1),
                 "purchase 1's payload with a new token");

    if (const auto payload = issue(o_.session, "payload for a purchase of another product")) {
        refusalCheck("product_mismatch", o_.session, purchase(product_, otherProduct_, *payload),
                     "signed for " + otherProduct_ + ", sent as " + product_);
    } else {
        skip("product_mismatch", "check_buy gave no payload");
    }

    if (const auto payload = issue(o_.session, "payload for a purchase sent without a session")) {
        // The purchase is the client's pending receipt while it is sent
        // without a session: only an answer that is no decision keeps it.
        const Receipt r = purchase(product_, product_, *payload);
        PrimeManager::SaveReceiptData(r);
        std::string why;
        bool ok = true;
        for (const auto& [session, what] :
             {std::pair<std::string, std::string>{"", "no session"},
              {randomHex(o_.session.size() ? o_.session.size() : 32), "an unknown session"}}) {
            const Outcome o = buy(session, r, "the purchase with " + what);
            const bool kept = PrimeManager::LoadReceiptData().SameReceipt(r);
            why += (why.empty() ? "" : "; ") + what + ": " + describe(o);
            if (errorCode(o) == 0 && o.status == "OK") {
                ok = false;
                why += " (accepted)";
            } else if (!kept) {
                ok = false;
                why +=
                    " (the client takes this as the server's decision and drops the purchase it still has to "
                    "register; answer with an HTTP error status such as 401)";
            } else {
                why += ", receipt kept";
            }
            PrimeManager::SaveReceiptData(r);
        }
        const Outcome later = buy(o_.session, r, "the same purchase with the player's session");
        const auto b = errorCode(later) == 0 ? balance(later) : std::nullopt;
        if (errorCode(later) != 0) {
            ok = false;
            why += "; registered afterwards with the session: " + describe(later) + " (it must still be credited)";
        } else if (b && last_ && credit_ && *b != *last_ + *credit_) {
            ok = false;
            why += "; registered afterwards the balance moved by " + std::to_string(*b - *last_) + ", not " +
                   std::to_string(*credit_);
        } else {
            why += "; registered afterwards with the session and credited";
        }
        last_ = b;
        PrimeManager::ResetReceiptData();
        judge("no_session", ok, why);
    } else {
        skip("no_session", "check_buy gave no payload");
    }

    pendingPaymentCheck();
}

}  // namespace

bool CheckReport::allPassed() const {
    if (checks.empty()) return false;
    for (const auto& c : checks)
        if (c.verdict != Verdict::Pass) return false;
    return true;
}

std::string_view verdictName(Verdict v) {
    switch (v) {
        case Verdict::Pass: return "pass";
        case Verdict::Fail: return "fail";
        case Verdict::Skip: return "skip";
    }
    return "skip";
}

CheckReport runChecks(const CheckOptions& options) {
    std::string error;
    const auto signer = platform::sandbox_store::PurchaseSigner::fromPemFile(options.signingKey, error);
    if (!signer) throw std::runtime_error("store signing key " + options.signingKey.string() + ": " + error);
    Runner runner(options, *signer);
    return runner.run();
}

void writeTable(const CheckReport& report, std::ostream& out) {
    std::size_t nameWidth = 5;
    for (const auto& c : report.checks) nameWidth = std::max(nameWidth, c.name.size());
    std::map<Verdict, int> counts;
    for (const auto& c : report.checks) ++counts[c.verdict];

    out << "Shop server " << report.shopApiHost << "\n\n";
    out << "  " << std::left << std::setw(static_cast<int>(nameWidth)) << "CHECK"
        << "  RESULT  WHY\n";
    for (const auto& c : report.checks) {
        std::string verdict(verdictName(c.verdict));
        for (auto& ch : verdict) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        out << "  " << std::setw(static_cast<int>(nameWidth)) << c.name << "  " << std::setw(6) << verdict << "  "
            << c.title << ": " << c.why << "\n";
    }

    std::size_t purposeWidth = 7;
    for (const auto& c : report.calls) purposeWidth = std::max(purposeWidth, c.purpose.size());
    out << "\n  " << std::setw(9) << "CALL"
        << "  " << std::setw(static_cast<int>(purposeWidth)) << "PURPOSE"
        << "  STATUS  HTTP  error_code   TIME\n";
    for (const auto& c : report.calls) {
        out << "  " << std::setw(9) << c.name << "  " << std::setw(static_cast<int>(purposeWidth)) << c.purpose << "  "
            << std::setw(6) << (c.status.empty() ? "-" : c.status) << "  " << std::setw(4)
            << (c.http_status ? std::to_string(c.http_status) : "-") << "  " << std::setw(10)
            << (c.error_code.empty() ? "-" : c.error_code) << "  " << std::right << std::setw(7)
            << milliseconds(c.seconds) << std::left << "\n";
    }
    out << "\n"
        << counts[Verdict::Pass] << " of " << report.checks.size() << " checks passed, " << counts[Verdict::Fail]
        << " failed, " << counts[Verdict::Skip] << " not judged\n";
}

std::string toJson(const CheckReport& report) {
    nlohmann::ordered_json checks = nlohmann::ordered_json::array();
    for (const auto& c : report.checks)
        checks.push_back({{"name", c.name}, {"title", c.title}, {"result", verdictName(c.verdict)}, {"why", c.why}});
    nlohmann::ordered_json calls = nlohmann::ordered_json::array();
    for (const auto& c : report.calls)
        calls.push_back({{"call", c.name},
                         {"purpose", c.purpose},
                         {"status", c.status},
                         {"http_status", c.http_status},
                         {"ms", std::lround(c.seconds * 1000)},
                         {"error_code", c.error_code.empty() ? nlohmann::ordered_json()
                                                             : nlohmann::ordered_json::parse(c.error_code)},
                         {"error", c.error}});
    return nlohmann::ordered_json{{"shop_api_host", report.shopApiHost},
                                  {"passed", report.allPassed()},
                                  {"timeout_s", report.timeout},
                                  {"checks", std::move(checks)},
                                  {"calls", std::move(calls)}}
        .dump(2);
}

}  // namespace app::shopcheck
