/*
 * Plays the client's shop calls against a shop server and judges each answer, giving one verdict
 * per check. runChecks() vets the host and loads the signing key, then a Runner sends data,
 * check_buy and buy calls one at a time through a RecordingTransfers and signs its own store
 * purchases. The checks depend on their order: the first two purchases measure what one purchase
 * credits, and later checks compare balances with that amount and with the last balance seen. A
 * call without an answer ends the sequence, but timing and redirects are still judged from the
 * calls made. writeTable() and toJson() render the finished report.
 */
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

#include "app/common/Options.h"
#include "app/shopcheck/RecordingTransfers.h"
#include "core/BuildSettings.h"
#include "core/DataManager.h"
#include "engine/Engine.h"
#include "engine/HeadlessHost.h"
#include "engine/Log.h"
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
    // `this->` is needed because the base is a template parameter: without it the compiler does
    // not look for time_out in the base class.
    void setTimeout(int seconds) { this->time_out = seconds; }
};

// Thrown when a call was not answered within the patience: a server that
// stopped answering would make every later call wait as long.
struct GaveUp {
    // The call's name with its purpose in parentheses, as Runner::run() quotes it in the reason of
    // the checks that were not reached.
    std::string call;
};

// What one call brought back.
struct Outcome {
    std::string status;  // the client's status word; empty when given up
    Exchange exchange;
    // Stays false when the call ended without starting a transfer. The exchange then holds only
    // its defaults, so describe() tests this first.
    bool sent = false;
    json answer;  // the body when it is JSON, else discarded
};

// Strict on purpose of the JSON type: 4 is read, while 4.0 and "4" give nothing, as do a missing
// key and a document that is no object. Callers can therefore tell "no such integer" from the
// value 0.
std::optional<std::int64_t> integerAt(const json& doc, const char* key) {
    if (!doc.is_object()) return std::nullopt;
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

// The pointer leads into `doc` itself, so it is good only while that document lives unchanged.
// Callers keep the Outcome in a local variable for as long as they use the text.
const std::string* textAt(const json& doc, const char* key) {
    if (!doc.is_object()) return nullptr;
    const auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// Empty when the answer has no integer code. An empty optional compares unequal to 0, so
// `errorCode(o) == 0` holds for a real zero only and `errorCode(o) != 0` also covers an unreadable
// answer.
std::optional<std::int64_t> errorCode(const Outcome& o) { return integerAt(o.answer, "error_code"); }

// The key is tested before it is indexed because `o` is const: operator[] on a const JSON object
// requires that the key exists. A service_point that is no object is caught by integerAt().
std::optional<std::int64_t> balance(const Outcome& o) {
    if (!o.answer.is_object() || !o.answer.contains("service_point")) return std::nullopt;
    return integerAt(o.answer["service_point"], "point");
}

// Leaves `out` as it was when there is no balance, so a caller must look at the result before
// using the number.
bool readBalance(const Outcome& o, std::int64_t& out) {
    const auto b = balance(o);
    if (!b) return false;
    out = *b;
    return true;
}

// Rounds to the nearest millisecond: 0.0126 s becomes "13 ms".
std::string milliseconds(double seconds) { return std::to_string(std::lround(seconds * 1000)) + " ms"; }

// A stream is used instead of std::to_string because it drops trailing zeros: 10.0 gives "10 s"
// and 2.5 gives "2.5 s", not "10.000000 s".
std::string secondsText(double seconds) {
    std::ostringstream s;
    s << seconds;
    return s.str() + " s";
}

// What came back, in a few words: "HTTP 200, error_code 4".
std::string describe(const Outcome& o) {
    // The tests go from the least received to the most, and each relies on the ones before it:
    // nothing sent, no end seen, ended without an HTTP status, a body that is no object, then the
    // error code itself.
    if (!o.sent) return "not sent";
    if (!o.exchange.done) return "no answer after " + milliseconds(o.exchange.seconds);
    if (o.exchange.status == 0) return "no answer: " + o.exchange.error;
    std::string s = "HTTP " + std::to_string(o.exchange.status);
    if (!o.answer.is_object()) return s + " with a body that is not a JSON object";
    const auto it = o.answer.find("error_code");
    if (it == o.answer.end()) return s + " without error_code";
    // dump() keeps the JSON spelling, so a code sent as text shows with its quotes, as in
    // `error_code "4" (not an integer)`, and the reader sees what is wrong with it.
    if (!it->is_number_integer()) return s + ", error_code " + it->dump() + " (not an integer)";
    return s + ", error_code " + it->dump();
}

// The generator is seeded once per process and then runs on, so successive calls give different
// order ids and tokens. Were they to repeat, the server could take a fresh purchase for one it
// already knows. The remainder by 16 is even, since 16 divides the generator's range of 2^64
// values.
std::string randomHex(std::size_t digits) {
    static std::random_device device;
    static std::mt19937_64 generator(device());
    static const char* kDigits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < digits; ++i) out.push_back(kDigits[generator() % 16]);
    return out;
}

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char holds for bytes above 127 where char is signed.
std::string lowerCase(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string upperCase(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// What a refusal code means in the shop API's table (docs/sandbox.md).
std::string codeMeaning(std::int64_t code) {
    switch (code) {
        case 1: return "malformed form";
        case 2: return "no session";
        case 3: return "unknown product";
        case 4: return "bad signature";
        case 5: return "not a completed purchase record";
        case 6: return "the purchase is of another product";
        case 7: return "payload never issued";
        case 8: return "payload issued to another player or product";
        case 9: return "payload expired";
        case 10: return "payload already spent";
        case 11: return "token already credited to another player";
        case 99: return "server error";
        default: return "not a code of the shop API";
    }
}

// The form in which reasons quote a code, for example "code 4: bad signature".
std::string codeText(std::int64_t code) { return "code " + std::to_string(code) + ": " + codeMeaning(code); }

// What a server that refuses every purchase with `code` usually has wrong.
std::string usualCause(std::int64_t code) {
    // An empty result means the code points at no single cause; run() then writes its note without
    // one.
    switch (code) {
        case 1: return "the server does not read the buy form the client sends";
        case 2: return "the session keys given are not (or no longer) sessions of this server";
        case 3: return "buy does not know the product ids that data answers";
        case 4:
            return "the server does not trust the store key the purchases are signed with (give "
                   "--store-signing-key the private half of the key it verifies with)";
        case 5: return "the server reads the store's purchase record differently (see --store-package-id)";
        case 7: return "the server does not find the payloads its check_buy issued";
        case 9: return "the server refuses purchases by their time";
        default: return "";
    }
}

// A purchase made this long after its payload was issued: as after a day
// offline, well past any payload's validity.
constexpr std::int64_t kLateMs = 2LL * 24 * 3600 * 1000;

// Wall-clock time since the epoch, because it goes into the signed purchase as its date. Durations
// and deadlines use the steady Clock instead, which does not jump when the system time is set.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One run of the checks, with an engine of its own. For its lifetime it replaces the shop host in
// the shared BuildSettings, so two runners must not be alive at the same time: the later one would
// redirect the calls of the earlier one.
class Runner {
public:
    // Keeps references to both arguments, so the options and the signer must outlive the runner.
    Runner(const CheckOptions& options, const platform::sandbox_store::PurchaseSigner& signer)
        : o_(options), signer_(signer), host_(engine_) {
        engine_.log().setStderr(false);
        engine_.app().platform = engine::Platform::Android;
        // Quick frames: a call's outcome is read a frame after its transfer ends.
        engine_.clock().setTargetFrameRate(250);
        // Copied before the host below is replaced; the destructor puts this copy back.
        saved_ = BuildSettings::current();
        std::string host = o_.shopApiHost;
        while (!host.empty() && host.back() == '/') host.pop_back();
        // The host is stored without its trailing slashes, however many there were. The report
        // shows this trimmed form too, and judgeData() tests its scheme.
        BuildSettings::current().shopApiHost = host;
        platform::curl::CurlOptions http;
        http.caFile = o_.caFile.string();
        auto recorder =
            std::make_unique<RecordingTransfers>(std::make_unique<platform::curl::CurlTransferFactory>(http));
        // The engine takes over the recorder in the next step, so the plain pointer is taken
        // first. It stays valid as long as the engine keeps this transfer factory, which this
        // class does not replace again.
        recorder_ = recorder.get();
        engine_.setTransferFactory(std::move(recorder));
        auto& holder = engine_.scene().createObject("DataManager");
        holder.addComponent<PrimeAndroidManager>();
        data_ = &holder.addComponent<DataManager>();
        // One frame passes with both managers in the scene before the first call is made.
        host_.runFrames(1, engine::Pacing::Real);
        report_.shopApiHost = host;
        report_.timeout = o_.timeout;
        // Every check starts as skipped with the reason "not reached". run() looks for exactly
        // this text to find the checks a broken-off run left open, so the two must stay the same.
        for (const auto& [name, title] : kChecks) report_.checks.push_back({name, title, Verdict::Skip, "not reached"});
    }
    // Also runs when an exception leaves run() and is caught further up, so the process gets its
    // own shop host back in that case as well.
    ~Runner() { BuildSettings::current() = saved_; }
    // data_ and recorder_ point into this runner's own engine, so a copy would work on the engine
    // of the original.
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    CheckReport run();

private:
    void runChecks();
    // Names and titles in the order of the report. The name is the key judge(), skip() and begin()
    // are called with, so a renamed check must be renamed at those calls too. The order here is
    // not the order of running: timing and no_redirect stand near the top but are judged last.
    static constexpr std::pair<const char*, const char*> kChecks[] = {
        {"tls", "TLS verified"},
        {"timing", "Every call answered within the client's timeout"},
        {"no_redirect", "No call is answered with a redirect"},
        {"data_rows", "data answers the product rows"},
        {"check_buy_receipt", "check_buy answers a receipt_data with the payload"},
        {"buy_service_point", "buy answers the new service_point"},
        {"purchase_credited", "A signed purchase is credited"},
        {"credit_amount", "A purchase credits its row's points plus bonus"},
        {"balance_after_credit", "buy answers the balance after the purchase's credit"},
        {"repeat_idempotent", "The same token again: answered like the first, nothing credited"},
        {"other_player_token", "The same token from another player is refused"},
        {"bad_signature", "A bad signature is refused"},
        {"foreign_payload", "A foreign payload is refused"},
        {"spent_payload", "A spent payload is refused"},
        {"product_mismatch", "A product other than the signed one is refused"},
        {"product_id_case", "A product id in another case is the same product"},
        {"late_purchase", "A purchase made long after its payload was issued is credited"},
        {"no_session", "A call without a known session is refused, nothing cleared"},
        {"pending_refused", "A purchase whose payment is pending is refused, nothing credited"},
    };

    // The reference stays valid because report_.checks gets no new entries after the constructor.
    // An unknown name is a programming mistake and throws std::logic_error, which run() does not
    // catch.
    Check& check(std::string_view name) {
        for (auto& c : report_.checks)
            if (c.name == name) return c;
        throw std::logic_error("no check " + std::string(name));
    }
    // Counts from 1: data_rows is the fourth of 19 checks and gives "[4/19] ". Because timing is
    // the second, its number comes after higher ones in the progress lines.
    std::string position(std::string_view name) const {
        for (std::size_t i = 0; i < report_.checks.size(); ++i)
            if (report_.checks[i].name == name)
                return "[" + std::to_string(i + 1) + "/" + std::to_string(report_.checks.size()) + "] ";
        return "";
    }
    // The progress callback is optional; without one the lines are dropped.
    void tell(const std::string& line) const {
        if (o_.progress) o_.progress(line);
    }
    // A check's calls start.
    void begin(std::string_view name) { tell(position(name) + std::string(name) + " ..."); }
    // Replaces whatever verdict and reason the check had, so the last call for a name counts.
    void judge(std::string_view name, bool pass, std::string why) {
        Check& c = check(name);
        c.verdict = pass ? Verdict::Pass : Verdict::Fail;
        c.why = std::move(why);
        tell(position(name) + std::string(name) + (pass ? " passed" : " FAILED"));
    }
    // For a check whose outcome would prove nothing either way. It is no failure, yet allPassed()
    // does not count it as passed either.
    void skip(std::string_view name, std::string why) {
        Check& c = check(name);
        c.verdict = Verdict::Skip;
        c.why = std::move(why);
        tell(position(name) + std::string(name) + " not judged");
    }

    // Sends one call with `session` as the client's session and waits for
    // its status word (or gives up after the patience).
    template <class Api, class Send>
    Outcome call(const char* name, std::string purpose, const std::string& session, Send send) {
        // The session is set anew for each call, because the checks switch between the player, the
        // other player, no session and an unknown one.
        data_->session_id = session;
        engine_.knownSecrets().set(engine::KnownSecrets::Kind::Session, session);
        auto& obj = engine_.scene().createObject(std::string("shopcheck ") + name);
        auto& api = obj.template addComponent<CheckedCall<Api>>();
        // The timeout takes whole seconds, so a patience of 2.5 s is rounded up to 3; rounding
        // down would end the call before the patience is over.
        api.setTimeout(static_cast<int>(std::ceil(o_.patience)));
        Outcome out;
        // The callback holds a reference to the local `out`, so the object that owns the
        // subscription is destroyed below before this function returns.
        api.Subscribe([&out](const std::string& status) { out.status = status; });
        // The number of transfers before the call is the index of the first one it starts: with 5
        // recorded so far, this call's exchange is number 5, counted from 0.
        const std::size_t first = recorder_->count();
        send(api);
        // One second more than the patience, so that the call's own timeout comes first. Rounding
        // up adds less than a second: with a patience of 2.5 s the call times out at 3 s and the
        // loop would end at 3.5 s. The deadline only serves a call that reports no status at all.
        const auto deadline = Clock::now() + std::chrono::duration<double>(o_.patience + 1.0);
        while (out.status.empty() && Clock::now() < deadline) host_.runFrames(1, engine::Pacing::Real);
        // Without a new record the call sent nothing, and `sent` stays false.
        if (recorder_->count() > first) {
            out.sent = true;
            out.exchange = recorder_->exchange(first);
            // Parsed without exceptions: a body that is no JSON gives a discarded value, which the
            // next step turns into null. The checks then handle it like any other answer that is
            // no object. An unfinished exchange is not parsed and leaves the answer null as well.
            if (out.exchange.done) out.answer = json::parse(out.exchange.text, nullptr, false);
            if (out.answer.is_discarded()) out.answer = nullptr;
        }
        // The frame after the destruction lets the scene deal with it before the next call adds
        // its own object.
        engine_.scene().destroy(obj);
        host_.runFrames(1, engine::Pacing::Real);

        Call c{name, std::move(purpose), out.status, out.exchange.status, out.exchange.seconds, "", out.exchange.error};
        // Stored as JSON text, so that a missing code (empty), the number 4 and the text "4" (with
        // quotes) stay distinct. toJson() parses it back.
        if (out.answer.is_object() && out.answer.contains("error_code")) c.error_code = out.answer["error_code"].dump();
        // Added before the test for giving up, so that an unanswered call still appears in the
        // table and counts in judgeTiming(). The purpose was moved into this record, which is why
        // the exception below reads it from there.
        report_.calls.push_back(std::move(c));
        // The call's own timeout is the patience: "TIMEOUT" is given up too.
        if (out.status.empty() || out.status == "TIMEOUT")
            throw GaveUp{std::string(name) + " (" + report_.calls.back().purpose + ")"};
        return out;
    }

    Outcome data() {
        return call<ShopDataApi>("data", "the product rows", o_.session, [](auto& api) { api.Request(); });
    }
    // The lambda may capture by reference because call() uses it before it returns.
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
        // Asks for product_, so it can be used only once the product has been chosen. The error
        // code is not looked at: a payload that arrives is used, and an answer without one, or
        // with an empty one, gives nothing.
        const Outcome o = checkBuy(session, product_, std::move(purpose));
        if (!o.answer.is_object() || !o.answer.contains("receipt_data")) return std::nullopt;
        const std::string* payload = textAt(o.answer["receipt_data"], "payload");
        if (!payload || payload->empty()) return std::nullopt;
        return *payload;
    }
    // A store purchase of `signedProduct` carrying `payload`, signed as the
    // store signs it, registered under `formProduct`.
    // `laterMs`: how long after now the store made it; `state`: its
    // purchaseState as the store signs it.
    Receipt purchase(const std::string& formProduct, const std::string& signedProduct, const std::string& payload,
                     std::int64_t laterMs = 0, int state = engine::StorePurchase::kPurchased) {
        // Each call makes a new purchase with its own order id and token. To send the same
        // purchase again, a check must keep the Receipt and pass that to buy(), as the repeat of
        // purchase 2 does.
        engine::StorePurchase p;
        p.orderId = "SBX.shopcheck-" + randomHex(16);
        p.packageName = o_.packageName;
        p.productId = signedProduct;
        p.purchaseTime = nowMs() + laterMs;
        p.purchaseState = state;
        p.developerPayload = payload;
        p.purchaseToken = "shopcheck-" + randomHex(32);
        // The text is built once, then both signed and sent. Building it a second time for the
        // signature could give other bytes, and the signature would no longer match.
        const std::string signedData = platform::sandbox_store::purchaseData(p);
        return Receipt(formProduct, payload, "", signedData, signer_.sign(signedData));
    }
    // A fresh purchase of the product, registered: the balance it answers.
    std::optional<std::int64_t> probe(const std::string& session, const std::string& purpose) {
        // Costs two calls and, when accepted, raises the player's balance by one credit. Gives
        // nothing when there is no payload, when buy does not answer error_code 0, or when the
        // answer holds no balance.
        const auto payload = issue(session, "payload for " + purpose);
        if (!payload) return std::nullopt;
        const Outcome o = buy(session, purchase(product_, product_, *payload), purpose);
        return errorCode(o) == 0 ? balance(o) : std::nullopt;
    }
    // Whether nothing was credited since `last` (which a fresh purchase now
    // moves on): true when not measurable; the reason grows by what was seen.
    bool creditedNothing(const std::string& session, std::optional<std::int64_t>& last, std::string& why,
                         const std::string& who) {
        // The balance is visible only in the answer to a purchase, so a fresh one is made and its
        // own credit taken off. With a credit of 120 and a last balance of 1240, a fresh purchase
        // that answers 1360 leaves 0 extra. An answer of 1480 leaves 120: the purchase under test
        // was credited after all.
        const auto before = last;
        last = probe(session, "a fresh purchase after it (" + who + ")");
        // `last` has already been replaced here. If the fresh purchase gave no balance it is now
        // empty and the next comparison has no base; if it gave one, the next check can measure
        // again even though this one could not.
        if (!before || !credit_ || !last) {
            why += "; credit not measured for " + who + " (no balance to compare)";
            return true;
        }
        const std::int64_t extra = *last - *before - *credit_;
        if (extra == 0) {
            why += "; nothing credited to " + who;
            return true;
        }
        // Reached with a positive or a negative difference: a balance that fell counts as a change
        // too.
        why += "; " + who + "'s balance moved by " + std::to_string(extra) + " besides the next purchase's " +
               std::to_string(*credit_);
        return false;
    }
    // A call that must be refused with `expected`: the client reads it
    // ("OK") and its error code is that one. Another non-zero code is a
    // refusal for another reason, which tells nothing of this check; so is
    // any refusal while the store-signed purchases were refused as well.
    enum class Refusal { Refused, OtherReason, NotRefused };
    // Sorts the answer and writes the reason into `why`, replacing what was there;
    // creditedNothing() then adds to it. Example with 4 expected: code 4 is Refused, code 7 is
    // OtherReason, and code 0, a missing code or a status other than "OK" is NotRefused.
    Refusal refused(const Outcome& o, std::string& why, std::int64_t expected) {
        why = describe(o);
        const auto code = errorCode(o);
        if (code && *code != 0 && o.status == "OK") {
            if (*code != expected) {
                why = "not judged: refused for another reason (" + codeText(*code) + "); this check expects " +
                      codeText(expected);
                return Refusal::OtherReason;
            }
            // If good purchases were already refused, even the expected code proves nothing. A
            // server that answers 4 to everything would otherwise pass the check for a bad
            // signature.
            if (goodRefusal_) {
                why = "not judged: refused with " + codeText(*code) +
                      ", but the store-signed purchases were refused too (" + codeText(*goodRefusal_) +
                      "), so the refusal tells nothing";
                return Refusal::OtherReason;
            }
            why = "refused with error_code " + std::to_string(*code) + " (" + codeMeaning(*code) + ")";
            return Refusal::Refused;
        }
        // An empty code does not equal 0, so an answer without a readable code falls through to
        // the two explanations below.
        if (code == 0) {
            why = "accepted (error_code 0)";
        } else if (o.status != "OK") {
            why +=
                ": the client reads no answer there and keeps registering the purchase; refuse with HTTP 200 "
                "and a non-zero integer error_code";
        } else {
            why += ": a refusal needs a non-zero integer error_code";
        }
        return Refusal::NotRefused;
    }

    void judgeData(const Outcome& d);
    void judgeCheckBuy(const Outcome& o);
    void judgeBuy(const Outcome& o);
    void refusalCheck(const char* name, const std::string& session, const Receipt& r, const std::string& purpose,
                      std::int64_t expected);
    // A refusal check's verdict from the refusal and whether it credited nothing.
    void judgeRefusal(std::string_view name, Refusal refusal, bool nothing, std::string why);
    void judgeCreditAmount();
    void judgeCase();
    void judgeLate();
    void judgeTiming();
    void judgeRedirects();
    void pendingPaymentCheck();

    // A reference: runChecks() below keeps the options and the signer alive until run() has
    // returned.
    const CheckOptions& o_;
    const platform::sandbox_store::PurchaseSigner& signer_;
    // Must stay declared before host_, which is constructed from it and destroyed before it.
    engine::Engine engine_;
    engine::HeadlessHost host_;
    // Owned by engine_ through its transfer factory; kept here only to read the records.
    RecordingTransfers* recorder_ = nullptr;
    // A component in the engine's scene, through which call() sets the session.
    DataManager* data_ = nullptr;
    BuildSettings saved_;
    CheckReport report_;

    // What one purchase of a product should credit according to data: num plus bonus.
    struct Row {
        std::int64_t num = 0, bonus = 0;
    };
    // Spelled as the server spells them and in its order, which decides the product bought when
    // none was asked for.
    std::vector<std::string> ids_;             // the products data named
    std::map<std::string, Row> rows_;          // their rows, by the id lower-cased
    std::string product_, otherProduct_;       // lower-cased, as the client buys them
    // Empty when neither of the first two purchases was refused with a readable code. Once set, a
    // refusal with the same code cannot count as proof in a later check.
    std::optional<std::int64_t> goodRefusal_;  // the code the store-signed purchases were refused with
    // Empty until the first two purchases have given balances that rise. Without it no check can
    // compare amounts.
    std::optional<std::int64_t> credit_;       // what one purchase of product_ credits
    // The base for the next comparison. It is emptied when a purchase may have moved the balance
    // by an unknown amount, so that no later check blames the wrong purchase.
    std::optional<std::int64_t> last_;         // the player's balance as last answered
    // The same for the second player; set only when a second session is given.
    std::optional<std::int64_t> lastOther_;
};

// Judges two checks from one call: the connection (tls) and the product rows (data_rows). It also
// fills ids_ and rows_, from which the product to buy is chosen.
void Runner::judgeData(const Outcome& d) {
    const bool https = report_.shopApiHost.rfind("https://", 0) == 0;
    if (!https) {
        // Decides tls without looking at the answer, since an address of another scheme has no
        // certificate to verify.
        judge("tls", false, "the shop API host is not an https:// address; the client speaks only HTTPS to it");
    } else if (d.exchange.status > 0) {
        // Any HTTP status is enough here, even 500: an answer can arrive only after the TLS
        // connection stands. What the answer says is judged under data_rows.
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
    // Stops at the first bad row, and the count makes the reason name it, starting from "row 1".
    // The rows before it stay in ids_ and rows_, so the purchases can still go on with one of them
    // after data_rows has failed.
    std::size_t n = 0;
    for (const auto& row : *rows) {
        ++n;
        const std::string at = "row " + std::to_string(n);
        const std::string* id = textAt(row, "product_id");
        if (!id || id->empty()) {
            judge("data_rows", false, at + ": no product_id text");
            return;
        }
        // All three must be JSON integers; 100 passes and "100" as text does not. The price is
        // only tested, while num and bonus are kept for judgeCreditAmount().
        for (const char* key : {"num", "price", "bonus"}) {
            if (!integerAt(row, key)) {
                judge("data_rows", false, at + " (" + *id + "): \"" + key + "\" is not an integer");
                return;
            }
        }
        ids_.push_back(*id);
        // Keyed in lower case because product_ is lower case too. Two ids that differ only in case
        // share one entry, and the later row wins.
        rows_[lowerCase(*id)] = {*integerAt(row, "num"), *integerAt(row, "bonus")};
    }
    if (n == 0) {
        judge("data_rows", false, "\"shop_data\" holds no product: the client finds nothing to recover or sell");
        return;
    }
    judge("data_rows", true, std::to_string(n) + " rows, each with product_id, num, price and bonus");
}

// Only judges. runChecks() reads the payload from the same answer on its own, so the purchases go
// on when the payload is there but the product_id is missing.
void Runner::judgeCheckBuy(const Outcome& o) {
    if (o.status != "OK" || errorCode(o) != 0) {
        std::string why = describe(o) + "; expected HTTP 200 with an integer error_code 0";
        // These two statuses speak of the session rather than of check_buy, so the reason sends
        // the reader to the option first.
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
    // The answer is known to be an object here: errorCode() gives 0 for nothing else. That is what
    // makes the lookups by key valid.
    if (!o.answer.contains("service_point") || !o.answer["service_point"].is_object()) {
        judge("buy_service_point", false, "no \"service_point\" object: the client cannot show the new balance");
        return;
    }
    // balance() would give nothing for a missing service_point as well; the test above exists to
    // name that case separately.
    const auto point = balance(o);
    if (!point) {
        judge("buy_service_point", false, "service_point has no integer \"point\"");
        return;
    }
    judge("buy_service_point", true, "service_point with point " + std::to_string(*point));
}

// Pass needs the expected refusal and no credit. A refusal for another reason is left open, but
// only while nothing was credited: a purchase that was refused and still moved the balance fails.
// An accepted purchase fails whatever the balance did.
void Runner::judgeRefusal(std::string_view name, Refusal refusal, bool nothing, std::string why) {
    if (refusal == Refusal::OtherReason && nothing)
        skip(name, std::move(why));
    else
        judge(name, refusal == Refusal::Refused && nothing, std::move(why));
}

void Runner::refusalCheck(const char* name, const std::string& session, const Receipt& r, const std::string& purpose,
                          std::int64_t expected) {
    begin(name);
    std::string why;
    // The purchase under test must be sent before creditedNothing() makes its fresh one, since the
    // fresh balance is what shows whether this one was credited. `session` has to be the player's,
    // because the comparison uses last_.
    const Refusal refusal = refused(buy(session, r, purpose), why, expected);
    const bool nothing = creditedNothing(session, last_, why, "the player");
    judgeRefusal(name, refusal, nothing, std::move(why));
}

void Runner::judgeCreditAmount() {
    // There may be no row when the product was asked for by option and data does not list it, or
    // when data_rows stopped before reaching it.
    const auto row = rows_.find(product_);
    if (row == rows_.end()) {
        skip("credit_amount", "data names no row for " + product_ + " to compare the credit with");
        return;
    }
    if (!credit_) {
        skip("credit_amount", "no credit measured (see purchase_credited)");
        return;
    }
    const auto [num, bonus] = row->second;
    const std::string rowText = "its data row says " + std::to_string(num) + " points plus a bonus of " +
                                std::to_string(bonus) + " = " + std::to_string(num + bonus);
    // Example with num 100 and bonus 20: a credit of 120 passes, 100 fails with the hint that the
    // bonus was left out, and any other amount fails with both numbers shown. The hint needs a
    // bonus other than 0, as otherwise 100 would have passed already.
    if (*credit_ == num + bonus) {
        judge("credit_amount", true,
              "one purchase of " + product_ + " credits " + std::to_string(*credit_) + ", " + "as " + rowText);
    } else if (bonus != 0 && *credit_ == num) {
        judge("credit_amount", false,
              "one purchase of " + product_ + " credits " + std::to_string(*credit_) + " and leaves out the bonus of " +
                  std::to_string(bonus) + ": " + rowText + ", which is what the shop page promises the player");
    } else {
        judge("credit_amount", false,
              "one purchase of " + product_ + " credits " + std::to_string(*credit_) + ", but " + rowText);
    }
}

void Runner::judgeCase() {
    begin("product_id_case");
    // product_ is in lower case, so "gem_a" is asked as "GEM_A". An id such as "100" looks the
    // same in both cases and cannot test anything.
    const std::string asked = upperCase(product_) != product_ ? upperCase(product_) : std::string();
    if (asked.empty()) {
        skip("product_id_case", product_ + " has no letter to write in another case");
        return;
    }
    // As the client does: a page asks check_buy in its own case; the store
    // and buy get the answered id lower-cased.
    const Outcome o = checkBuy(o_.session, asked, "payload for " + asked + " (the id in upper case)");
    // These pointers lead into `o`, which lives to the end of the function. They are null when the
    // answer has no such text.
    const std::string* answered = o.answer.is_object() && o.answer.contains("receipt_data")
                                      ? textAt(o.answer["receipt_data"], "product_id")
                                      : nullptr;
    const std::string* payload = o.answer.is_object() && o.answer.contains("receipt_data")
                                     ? textAt(o.answer["receipt_data"], "payload")
                                     : nullptr;
    const auto code = errorCode(o);
    // A clear refusal fails the check, since the same product was asked for in lower case before.
    // An answer that is merely unreadable is left to check_buy_receipt and skipped below.
    if (o.status == "OK" && code && *code != 0) {
        judge("product_id_case", false,
              "check_buy of " + asked + ": " + describe(o) + " (" + codeMeaning(*code) + "); a page may ask for " +
                  product_ +
                  " in any case (the client lower-cases the id only for the store and buy): compare "
                  "product ids ignoring case");
        return;
    }
    if (o.status != "OK" || code != 0 || !answered || !payload || payload->empty()) {
        skip("product_id_case", "check_buy of " + asked + ": " + describe(o) + " (see check_buy_receipt)");
        return;
    }
    // Built from the id the server answered, not from product_: an answer still in upper case is
    // bought in lower case, as the client would do.
    const std::string bought = lowerCase(*answered);
    const Outcome b = buy(o_.session, purchase(bought, bought, *payload), "the purchase asked as " + asked);
    std::int64_t now = 0;
    if (errorCode(b) == 0 && b.status == "OK" && !readBalance(b, now)) {
        judge("product_id_case", true,
              "asked as " + asked + ", check_buy answered " + *answered +
                  " and the purchase was accepted (no "
                  "balance to compare)");
        // The purchase was accepted, so the balance has moved, but by an amount nobody saw. The
        // old value would make the next comparison wrong.
        last_.reset();
        return;
    }
    // When the server refuses good purchases with this code as well, the refusal says nothing
    // about upper and lower case.
    if (const auto refusal = errorCode(b); refusal && goodRefusal_ && *refusal == *goodRefusal_) {
        skip("product_id_case", "not judged: check_buy accepted " + asked +
                                    ", but its purchase was refused as the "
                                    "store-signed purchases were (" +
                                    codeText(*refusal) + ")");
        return;
    }
    // readBalance() is called here for its effect too: when the test is false, `now` holds the new
    // balance used below.
    if (errorCode(b) != 0 || !readBalance(b, now)) {
        judge("product_id_case", false,
              "asked as " + asked + ", check_buy answered " + *answered + "; the purchase of " + bought + ": " +
                  describe(b) + " (it must be credited)");
        return;
    }
    std::string why = "asked as " + asked + ", check_buy answered " + *answered + " and the purchase was credited";
    // The amount is compared only when both numbers are known. With a last balance of 1360 and a
    // credit of 120 the answer must be 1480; if either number is missing, being accepted is
    // enough.
    const bool known = last_ && credit_;
    if (known && now != *last_ + *credit_) {
        judge("product_id_case", false,
              why + ", but the balance moved by " + std::to_string(now - *last_) + ", not " + std::to_string(*credit_));
    } else {
        judge("product_id_case", true, why);
    }
    // Taken over even when the amount was wrong, so that the next check starts from the balance
    // the server really has and does not report the same difference again.
    last_ = now;
}

void Runner::judgeLate() {
    begin("late_purchase");
    const auto payload = issue(o_.session, "payload for a purchase made two days later");
    if (!payload) {
        skip("late_purchase", "check_buy gave no payload");
        return;
    }
    // The payload cannot be aged during a run, so the purchase is dated ahead instead: its signed
    // time lies 172,800,000 ms, two days, after now.
    const Outcome b =
        buy(o_.session, purchase(product_, product_, *payload, kLateMs), "a purchase made two days after its payload");
    const std::string what =
        "a purchase made two days after check_buy issued its payload (as after a day offline or a crash, the "
        "store charged it late)";
    std::int64_t now = 0;
    if (errorCode(b) == 0 && b.status == "OK" && !readBalance(b, now)) {
        judge("late_purchase", true, what + " was accepted (no balance to compare)");
        // Accepted without a balance: the credit is unknown, so the next check gets no base to
        // compare with.
        last_.reset();
        return;
    }
    if (const auto code = errorCode(b); code && goodRefusal_ && *code == *goodRefusal_) {
        skip("late_purchase",
             "not judged: refused as the store-signed purchases were (" + codeText(*code) + "), whatever its time");
        last_.reset();
        return;
    }
    if (errorCode(b) != 0 || b.status != "OK" || !readBalance(b, now)) {
        std::string why = what + ": " + describe(b);
        if (const auto code = errorCode(b); code && *code != 0) why += " (" + codeMeaning(*code) + ")";
        judge("late_purchase", false,
              why + "; the store has taken the player's money, so the purchase must be credited whatever its time");
        // It is not known whether a purchase answered like this was credited all the same. With
        // the base removed, no_session judges its answers without comparing an amount, and sets a
        // new base if it can.
        last_.reset();
        return;
    }
    if (last_ && credit_ && now != *last_ + *credit_) {
        judge("late_purchase", false,
              what + " was accepted, but the balance moved by " + std::to_string(now - *last_) + ", not " +
                  std::to_string(*credit_));
    } else {
        judge("late_purchase", true, what + " was credited");
    }
    // The answered balance becomes the next base, also after a wrong amount.
    last_ = now;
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
    // The delay of 0 keeps the purchase time at now, so the purchase differs from a good one only
    // in its state and a refusal can be put down to that.
    refusalCheck("pending_refused", o_.session,
                 purchase(product_, product_, *payload, 0, engine::StorePurchase::kPending),
                 "a purchase signed with purchaseState 2 (pending)", 12);
}

// Uses the recorded calls, so it must run after the last of them. A call that ended early with a
// connection error has no HTTP status: it is not a candidate for the slowest, and it is late only
// if it took longer than the timeout.
void Runner::judgeTiming() {
    const Call* slowest = nullptr;
    std::vector<std::string> late;
    for (const auto& c : report_.calls) {
        if (c.http_status > 0 && (!slowest || c.seconds > slowest->seconds)) slowest = &c;
        // Such a call is late even if the patience was set shorter than the client's timeout and
        // its time is below the limit.
        const bool unanswered = c.status.empty() || c.status == "TIMEOUT";
        // The limit is the client's timeout, not the checker's patience. With a timeout of 10 s
        // and a patience of 30 s, an answer after 12 s is read and judged by its own check, and
        // still counts as late here.
        if (c.seconds > o_.timeout || unanswered)
            late.push_back(c.name + " (" + c.purpose + ") " + (unanswered ? "unanswered after " : "") +
                           milliseconds(c.seconds));
    }
    if (late.empty() && !slowest) {
        skip("timing", "no call was answered");
        return;
    }
    // `slowest` is set from here on: the case where it is null and nothing was late has returned
    // above.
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

// The client follows no redirect from the shop host (what a call carries
// goes to that host only), so a 3xx answer is a failed call: its own check.
void Runner::judgeRedirects() {
    // The pointers into report_.calls hold because no call is made while this function runs.
    std::vector<const Call*> redirected;
    bool answered = false;
    for (const auto& c : report_.calls) {
        answered = answered || c.http_status > 0;
        if (c.http_status >= 300 && c.http_status < 400) redirected.push_back(&c);
    }
    if (redirected.empty()) {
        // A pass needs at least one answered call; without any, the absence of redirects proves
        // nothing.
        if (answered) {
            judge("no_redirect", true, "no call was answered with a 3xx status");
        } else {
            skip("no_redirect", "no call was answered");
        }
        return;
    }
    std::string why = std::to_string(redirected.size()) + " answered with a redirect, which the client never follows: ";
    for (std::size_t i = 0; i < redirected.size(); ++i) {
        const Call& c = *redirected[i];
        why += (i ? "; " : "") + c.name + " (" + c.purpose +
               "): " + (c.error.empty() ? "HTTP " + std::to_string(c.http_status) : c.error);
    }
    judge("no_redirect", false, why);
}

CheckReport Runner::run() {
    try {
        runChecks();
    } catch (const GaveUp& g) {
        // Only checks still carrying the starting reason are changed, so a check skipped for a
        // reason of its own keeps it. timing and no_redirect get this text for a moment too and
        // are judged right after.
        for (auto& c : report_.checks)
            if (c.verdict == Verdict::Skip && c.why == "not reached")
                c.why = "not reached: " + g.call + " was not answered within " + secondsText(o_.patience);
    }
    // Runs after a complete sequence and after one that was broken off, since both judgements need
    // only the calls made so far.
    begin("timing");
    judgeTiming();
    judgeRedirects();
    // Every buy refused with one code points at one cause.
    std::optional<std::int64_t> only;
    bool same = true, any = false;
    for (const auto& c : report_.calls) {
        // Calls the client could not read, and codes that are no integers, are left out instead of
        // counting as a different code.
        if (c.name != "buy" || c.status != "OK" || c.error_code.empty()) continue;
        const auto code = json::parse(c.error_code, nullptr, false);
        if (!code.is_number_integer()) continue;
        any = true;
        if (!only) only = code.get<std::int64_t>();
        same = same && code.get<std::int64_t>() == *only;
    }
    // With codes 4, 4 and 4 the note names a bad signature. A mix such as 4 and 7 gives none, and
    // neither does a run with an accepted purchase, because a 0 either differs from the rest or is
    // the common code itself.
    if (any && same && only && *only != 0) {
        report_.note =
            "every buy was refused with error_code " + std::to_string(*only) + " (" + codeMeaning(*only) + ")";
        const std::string cause = usualCause(*only);
        if (!cause.empty()) report_.note += ": this usually means " + cause;
    }
    return report_;
}

// The order is part of the method: product, first two purchases, repeat, refusals, then the checks
// that move the balance themselves. Each one leaves last_ for the next. A change in the number of
// calls here must be repeated in plannedCalls().
void Runner::runChecks() {
    begin("tls");
    begin("data_rows");
    const Outcome d = data();
    judgeData(d);
    // This is a transfer that ended without an HTTP status. An answer that did not come within the
    // patience does not get here, because call() has thrown.
    if (d.exchange.status == 0) {
        // Nothing reached the server: the other checks were never tried.
        const std::string why = check("tls").verdict == Verdict::Fail && report_.shopApiHost.rfind("https://", 0) == 0
                                    ? "not reached: TLS failed (see tls), so no call could be made"
                                    : "not reached: data got no answer (" + describe(d) + ")";
        // tls and data_rows already have their verdicts and are left alone; timing is left to
        // run().
        for (auto& c : report_.checks)
            if (c.verdict == Verdict::Skip && c.name != "timing") c.why = why;
        return;
    }
    // The product bought: the one asked for, else the first row with a bonus
    // (so that the credit shows whether the bonus is paid), else the first.
    std::string chosen = o_.productId;
    // Without a product asked for, rows with bonuses 0, 20 and 50 choose the second one. The
    // lookup adds no entry, since each id in ids_ was stored together with its row.
    for (const auto& id : ids_)
        if (chosen.empty() && rows_[lowerCase(id)].bonus > 0) chosen = id;
    if (chosen.empty() && !ids_.empty()) chosen = ids_.front();
    product_ = lowerCase(chosen);
    // Takes the first product whose id differs from the chosen one by more than its case.
    for (const auto& id : ids_)
        if (otherProduct_.empty() && lowerCase(id) != product_) otherProduct_ = lowerCase(id);
    // With only one product an id is made up. It need not exist at the server, because it appears
    // only in the signed data of a purchase that must be refused.
    if (otherProduct_.empty()) otherProduct_ = product_ + ".other";
    if (product_.empty()) {
        // timing and no_redirect are left out because run() judges them from the call already
        // made.
        for (auto& c : report_.checks)
            if (c.verdict == Verdict::Skip && c.name != "timing" && c.name != "no_redirect")
                c.why = "no product to buy: data named none (give --product-id)";
        return;
    }

    // Two purchases: each must be accepted, and the difference of their
    // balances is what one purchase credits.
    begin("check_buy_receipt");
    // issue() is not used here, since the whole answer is needed to judge check_buy itself.
    const Outcome first = checkBuy(o_.session, product_, "payload for purchase 1");
    judgeCheckBuy(first);
    std::optional<std::string> payload1;
    if (first.answer.is_object() && first.answer.contains("receipt_data"))
        if (const std::string* p = textAt(first.answer["receipt_data"], "payload")) payload1 = *p;
    if (!payload1 || payload1->empty()) {
        for (auto& c : report_.checks)
            if (c.verdict == Verdict::Skip && c.name != "timing" && c.name != "no_redirect")
                c.why = "not reached: check_buy gave no payload to buy " + product_ + " with";
        return;
    }
    begin("buy_service_point");
    // Its payload is used again in spent_payload, which relies on this purchase having spent it.
    const Receipt p1 = purchase(product_, product_, *payload1);
    const Outcome b1 = buy(o_.session, p1, "purchase 1");
    judgeBuy(b1);
    begin("purchase_credited");
    const auto payload2 = issue(o_.session, "payload for purchase 2");
    // Sent even when no payload came, so that the failure shows up as buy's own answer in
    // purchase_credited.
    const Receipt p2 = purchase(product_, product_, payload2.value_or(""));
    const Outcome b2 = buy(o_.session, p2, "purchase 2");
    // Plain numbers: g++ 12 at -O3 misreads optionals made in a conditional.
    std::int64_t balance1 = 0, balance2 = 0;
    const bool accepted = errorCode(b1) == 0 && errorCode(b2) == 0;
    // The balances are read only when both purchases were accepted, and they are meaningful only
    // while `known` is true.
    const bool known = accepted && readBalance(b1, balance1) && readBalance(b2, balance2);
    for (const Outcome* b : {&b1, &b2})
        if (const auto code = errorCode(*b); code && *code != 0 && b->status == "OK" && !goodRefusal_)
            goodRefusal_ = *code;
    // Three different situations are kept apart: a refused purchase fails, an accepted one without
    // a balance cannot be measured, and a balance that did not rise fails because the second
    // purchase brought nothing.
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
        // Balances of 1120 and 1240 give a credit of 120. The balance before the run is not
        // needed, and the difference is right even for a server that answers the balance from
        // before each credit, since both answers are then too low by the same amount.
        credit_ = balance2 - balance1;
        judge("purchase_credited", true,
              "balance " + std::to_string(balance1) + " then " + std::to_string(balance2) + ": one purchase of " +
                  product_ + " credits " + std::to_string(balance2 - balance1));
    }
    judgeCreditAmount();
    if (known) last_ = balance2;

    {  // The client's retries and its recovery send the same purchase again.
        begin("repeat_idempotent");
        begin("balance_after_credit");
        // Exactly the receipt of purchase 2, with the same token and signature, and not a new
        // purchase.
        const Outcome again = buy(o_.session, p2, "purchase 2 again");
        std::string why = describe(again);
        bool ok = again.status == "OK" && errorCode(again) == 0;
        std::int64_t b = 0;
        // True only if the repeat was accepted and there is a balance on both sides to compare;
        // `b` counts only then.
        const bool answered = ok && known && readBalance(again, b);
        if (answered && b == balance2) {
            why = "error_code 0 and the same balance " + std::to_string(balance2);
        } else if (answered) {
            ok = false;
            why = "answered balance " + std::to_string(b) + ", the first answer was " + std::to_string(balance2);
        } else if (ok && known) {
            ok = false;
            why = "answered no balance, the first answer was " + std::to_string(balance2);
        } else if (ok) {
            why = "error_code 0 (no balance to compare)";
        } else {
            why += "; the client's retry of an accepted purchase needs error_code 0";
        }
        // Done after the repeat was judged by its answer, because the fresh purchase moves the
        // balance. It also catches a server that answers the old balance and credits the repeat in
        // silence.
        const bool nothing = creditedNothing(o_.session, last_, why, "the player");
        // The repeat answers the balance as it is. When it is one credit above
        // purchase 2's answer although nothing was credited since (the next
        // purchase answered the same), purchase 2 answered the balance from
        // before its own credit.
        const bool stale = answered && credit_ && nothing && b == balance2 + *credit_ && last_ && *last_ == b;
        // Example with a credit of 120 and 1000 points at the start: purchase 1 answers 1000,
        // purchase 2 answers 1120, the repeat 1240 and the fresh purchase 1240 again. If the
        // repeat had been credited instead, the answers would be 1240, 1360 and 1480, `nothing`
        // would be false and this branch would not be taken.
        if (stale) {
            judge("balance_after_credit", false,
                  "purchase 2 answered point " + std::to_string(balance2) +
                      "; registered again (crediting nothing) "
                      "it answered " +
                      std::to_string(b) + ", and the next purchase answered " + std::to_string(b) +
                      " as well: buy answers the balance from before the purchase's credit, so the player is shown a "
                      "balance without the points just bought");
            skip("repeat_idempotent",
                 "not judged: the repeat credited nothing, but its balance cannot be compared while buy answers the "
                 "balance from before the credit (see balance_after_credit)");
        } else {
            // Both are needed: the right answer to the repeat, and no credit found by the fresh
            // purchase.
            judge("repeat_idempotent", ok && nothing, why);
            if (answered && b == balance2 && nothing && last_ && credit_)
                judge("balance_after_credit", true,
                      "purchase 2 answered point " + std::to_string(balance2) +
                          "; registered again it answered the same, and the next purchase answered " +
                          std::to_string(*last_) + " (one credit more)");
            else if (!answered)
                skip("balance_after_credit", "no balance to compare (see repeat_idempotent)");
            else
                skip("balance_after_credit", "not judged: the repeat moved the balance (see repeat_idempotent)");
        }
    }

    begin("other_player_token");
    if (o_.secondSession.empty()) {
        skip("other_player_token", "needs another player's session (--second-session-id)");
    } else {
        // The other player needs a purchase first: it gives the balance that the comparison after
        // the refused token starts from.
        lastOther_ = probe(o_.secondSession, "the other player's own purchase");
        std::string why;
        const Refusal refusal =
            refused(buy(o_.secondSession, p2, "the player's token, from the other player"), why, 11);
        // Both players are measured in separate steps, not joined by &&, so the second fresh
        // purchase is made even if the first comparison fails. The reason then speaks of both, and
        // last_ stays current for the next check.
        const bool nothingOther = creditedNothing(o_.secondSession, lastOther_, why, "the other player");
        const bool nothing = creditedNothing(o_.session, last_, why, "the player");
        judgeRefusal("other_player_token", refusal, nothing && nothingOther, why);
    }

    if (const auto payload = issue(o_.session, "payload for a badly signed purchase")) {
        Receipt r = purchase(product_, product_, *payload);
        // A real signature by the right key, only made over the data with one space added. Key and
        // form are thus correct, and the check shows whether the server compares the signature
        // with the bytes it received.
        r.signature = signer_.sign(r.signed_data + " ");  // the store's signature of other bytes
        refusalCheck("bad_signature", o_.session, r, "a purchase with a bad signature", 4);
    } else {
        skip("bad_signature", "check_buy gave no payload");
    }

    {
        std::optional<std::string> payload;
        std::string whose;
        // Without a second player the payload is random, so the server must say that it never
        // issued it, which is code 7 instead of 8.
        std::int64_t expected = 8;
        if (!o_.secondSession.empty()) {
            payload = issue(o_.secondSession, "payload of the other player");
            whose = "a payload issued to the other player";
        } else {
            payload = randomHex(32);
            whose = "a payload never issued (no second session for one of another player)";
            expected = 7;
        }
        if (payload) {
            refusalCheck("foreign_payload", o_.session, purchase(product_, product_, *payload), whose, expected);
            // Adds whose payload it was to the reason refusalCheck() has just stored, so this must
            // come after it.
            check("foreign_payload").why = whose + ": " + check("foreign_payload").why;
        } else {
            skip("foreign_payload", "check_buy gave the other player no payload");
        }
    }

    // The payload of purchase 1 in a new purchase with its own token. With the old token it would
    // be a repeat, which the server must accept.
    refusalCheck("spent_payload", o_.session, purchase(product_, product_, *payload1),
                 "purchase 1's payload with a new token", 10);

    if (const auto payload = issue(o_.session, "payload for a purchase of another product")) {
        // The form names product_ while the signed data names the other product; the payload was
        // issued for product_, so only the signed product is wrong.
        refusalCheck("product_mismatch", o_.session, purchase(product_, otherProduct_, *payload),
                     "signed for " + otherProduct_ + ", sent as " + product_, 6);
    } else {
        skip("product_mismatch", "check_buy gave no payload");
    }

    // These two expect their purchases to be credited and update last_ themselves, without a fresh
    // purchase afterwards.
    judgeCase();
    judgeLate();

    begin("no_session");
    if (const auto payload = issue(o_.session, "payload for a purchase sent without a session")) {
        // The purchase is the client's pending receipt while it is sent
        // without a session: only an answer that is no decision keeps it.
        const Receipt r = purchase(product_, product_, *payload);
        PrimeManager::SaveReceiptData(r);
        std::string why;
        bool ok = true;
        // The unknown session is as long as the real one (32 digits if that is empty), so it
        // differs from it in content and not in length.
        for (const auto& [session, what] :
             {std::pair<std::string, std::string>{"", "no session"},
              {randomHex(o_.session.size() ? o_.session.size() : 32), "an unknown session"}}) {
            const Outcome o = buy(session, r, "the purchase with " + what);
            // Shows how the client understood the answer: after buy() the saved receipt is either
            // still this one, or the client has dropped it as decided.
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
            // Saved again so that the second round starts with the receipt even when the first
            // answer made the client drop it.
            PrimeManager::SaveReceiptData(r);
        }
        // The purchase is still unpaid for by the server at this point, so with the right session
        // it must go through. This catches a server that spends the payload or the token on a call
        // it refused.
        const Outcome later = buy(o_.session, r, "the same purchase with the player's session");
        const auto b = errorCode(later) == 0 ? balance(later) : std::nullopt;
        if (errorCode(later) != 0) {
            ok = false;
            why += "; registered afterwards with the session: " + describe(later) + " (it must still be credited)";
        } else if (b && last_ && credit_ && *b != *last_ + *credit_) {
            // The amount is checked only if a balance, a base and the credit are all known. After
            // a late purchase that was refused, last_ is empty and being accepted is enough.
            ok = false;
            why += "; registered afterwards the balance moved by " + std::to_string(*b - *last_) + ", not " +
                   std::to_string(*credit_);
        } else {
            why += "; registered afterwards with the session and credited";
        }
        // May be empty, which tells the pending check that follows that it has no base to compare
        // with.
        last_ = b;
        // Takes the test purchase out of the client's saved state before the next check runs.
        PrimeManager::ResetReceiptData();
        judge("no_session", ok, why);
    } else {
        skip("no_session", "check_buy gave no payload");
    }

    pendingPaymentCheck();
}

}  // namespace

// The number of calls in a full run: 34 with one player and 42 with two. The second player adds
// the 7 calls of other_player_token and one check_buy for the foreign payload. A run makes fewer
// when a check is skipped or the server stops answering.
std::size_t plannedCalls(bool secondPlayer) {
    // data; two purchases; the repeat and a fresh one after it; the other
    // player's token (a purchase of theirs, the token, a fresh one for each);
    // the bad signature, foreign and spent payloads and the other product
    // (each with a fresh purchase after it); the case and the late purchase;
    // the two calls without a session and the registration afterwards; the
    // pending purchase (with a fresh one after it).
    return 1 + 4 + 3 + (secondPlayer ? 7 : 0) + 4 + (secondPlayer ? 4 : 3) + 3 + 4 + 2 + 2 + 4 + 4;
}

// A skipped check counts as not passed, so a run without a second session gives false even if
// nothing failed. An empty report gives false as well, since it has proved nothing.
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
    // Reached only by a value outside the enumeration; the function must return something for it
    // too.
    return "skip";
}

// Throws std::invalid_argument for an unusable host and std::runtime_error for an unusable key.
// Both happen before a Runner exists, so no call has been made and BuildSettings is untouched.
// What the server does wrong is reported through the verdicts instead.
CheckReport runChecks(const CheckOptions& options) {
    // The client's own rule for the host, before a session key or a signed
    // purchase is sent anywhere.
    if (const std::string problem = app::shopHostProblem(options.shopApiHost); !problem.empty())
        throw std::invalid_argument(problem + "; nothing was sent");
    std::string error;
    const auto signer = platform::sandbox_store::PurchaseSigner::fromPemFile(options.signingKey, error);
    if (!signer) throw std::runtime_error("store signing key " + options.signingKey.string() + ": " + error);
    // Declared after the signer, whose reference it keeps, and therefore destroyed before it.
    Runner runner(options, *signer);
    return runner.run();
}

void writeTable(const CheckReport& report, std::ostream& out) {
    // Starts at the length of the heading "CHECK", so the column is not narrower than its title.
    std::size_t nameWidth = 5;
    for (const auto& c : report.checks) nameWidth = std::max(nameWidth, c.name.size());
    // A verdict that did not occur is missing from the map; reading it for the last line adds it
    // as 0.
    std::map<Verdict, int> counts;
    for (const auto& c : report.checks) ++counts[c.verdict];

    // The reasons quote the server's words (product ids, error texts): shown
    // by the log lines' rule, so no control byte reaches the terminal.
    out << "Shop server " << engine::logText(report.shopApiHost) << "\n\n";
    // std::left stays in force for the columns that follow, while std::setw applies to one item
    // only and is repeated for each.
    out << "  " << std::left << std::setw(static_cast<int>(nameWidth)) << "CHECK"
        << "  RESULT  WHY\n";
    for (const auto& c : report.checks) {
        std::string verdict(verdictName(c.verdict));
        for (auto& ch : verdict) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        out << "  " << std::setw(static_cast<int>(nameWidth)) << c.name << "  " << std::setw(6) << verdict << "  "
            << c.title << ": " << engine::logText(c.why) << "\n";
    }

    // The length of the heading "PURPOSE", the least width of that column.
    std::size_t purposeWidth = 7;
    for (const auto& c : report.calls) purposeWidth = std::max(purposeWidth, c.purpose.size());
    out << "\n  " << std::setw(9) << "CALL"
        << "  " << std::setw(static_cast<int>(purposeWidth)) << "PURPOSE"
        << "  STATUS  HTTP  error_code   TIME\n";
    for (const auto& c : report.calls) {
        // A dash stands for what did not arrive: no status word, no HTTP status (0) or no error
        // code. Only the time is aligned to the right, and the stream is set back to left for the
        // next row.
        out << "  " << std::setw(9) << c.name << "  " << std::setw(static_cast<int>(purposeWidth))
            << engine::logText(c.purpose) << "  " << std::setw(6) << (c.status.empty() ? "-" : c.status) << "  "
            << std::setw(4) << (c.http_status ? std::to_string(c.http_status) : "-") << "  " << std::setw(10)
            << (c.error_code.empty() ? "-" : c.error_code) << "  " << std::right << std::setw(7)
            << milliseconds(c.seconds) << std::left << "\n";
    }
    out << "\n"
        << counts[Verdict::Pass] << " of " << report.checks.size() << " checks passed, " << counts[Verdict::Fail]
        << " failed, " << counts[Verdict::Skip] << " not judged\n";
    if (!report.note.empty()) out << "Note: " << engine::logText(report.note) << "\n";
}

std::string toJson(const CheckReport& report) {
    // The ordered variant keeps the keys in the order written here; the plain json type would sort
    // them by name.
    nlohmann::ordered_json checks = nlohmann::ordered_json::array();
    for (const auto& c : report.checks)
        checks.push_back({{"name", c.name}, {"title", c.title}, {"result", verdictName(c.verdict)}, {"why", c.why}});
    nlohmann::ordered_json calls = nlohmann::ordered_json::array();
    // The error code is parsed back from its stored text, so a number comes out as a number and a
    // text as a text. A call without one gets null. Parsing cannot fail, because the text was made
    // by dump().
    for (const auto& c : report.calls)
        calls.push_back({{"call", c.name},
                         {"purpose", c.purpose},
                         {"status", c.status},
                         {"http_status", c.http_status},
                         {"ms", std::lround(c.seconds * 1000)},
                         {"error_code", c.error_code.empty() ? nlohmann::ordered_json()
                                                             : nlohmann::ordered_json::parse(c.error_code)},
                         {"error", c.error}});
    return nlohmann::ordered_json{{"shop_api_host", report.shopApiHost}, {"passed", report.allPassed()},
                                  {"timeout_s", report.timeout},         {"checks", std::move(checks)},
                                  {"calls", std::move(calls)},           {"note", report.note}}
        .dump(2);
}

}  // namespace app::shopcheck
