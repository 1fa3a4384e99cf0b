/*
 * Turns a run's trace lines and screenshots into one HTML page. open() starts two part files;
 * addLine() masks, counts and writes each event and files purchase events under their purchase;
 * addShot() adds the screenshots; write() joins it all into the page. Timeline rows and snapshots
 * go to the part files as they come, while counts, purchases and the rarer rows stay in memory for
 * the sections above the timeline. Lines have to arrive in trace order, because shop calls and
 * purchases are pieced together from earlier events. A successful write() removes the parts,
 * otherwise the destructor does.
 */
#include "app/common/RunReport.h"

#include <cstdio>
#include <sstream>

#include "engine/Log.h"
#include "app/common/PageCheck.h"
#include "engine/Secrets.h"
#include "text/Text.h"

namespace app {

namespace {

using Json = nlohmann::ordered_json;

// substr stops at the end of a shorter `s`, so a text shorter than the prefix simply compares
// unequal.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Escapes without the log lines' rule; meant for labels, kinds and file names the report makes
// itself. Text that came from the run goes through text() below.
std::string html(std::string_view t) { return text::htmlEscape(t); }

// Text from the run (a page, a server, a file) on the page: shown by the
// log lines' rule (control characters as \n, \x1b, ..., invalid UTF-8
// replaced), then escaped for HTML. One rule for every text a person reads.
std::string text(std::string_view s) { return html(engine::logText(s)); }

// The trace's own rule, once more, for lines another tool wrote: a value
// under a secret key shows only its size, and a session key in a text
// (sess:, sess=) likewise; what the trace already masked stays as it is.
void maskSecrets(Json& value, std::string_view key = {}) {
    // `key` is the name the value stands under. Object members are judged by their own names,
    // while array elements inherit the array's, so a list under a secret key has each of its
    // strings masked.
    if (value.is_object()) {
        for (auto& [k, v] : value.items()) maskSecrets(v, k);
        // A form field {name, value} or a setting {key, value} names its
        // secret beside the value.
        for (const char* namer : {"name", "key"}) {
            // contains() has to come before value[namer]: on a non-const object, operator[] would
            // insert a null member for a missing key. The loop above has already visited "value"
            // under its own name; this second visit judges it by the name beside it.
            if (value.contains(namer) && value[namer].is_string() && value.contains("value") &&
                engine::isSecretKey(value[namer].get<std::string>()))
                maskSecrets(value["value"], value[namer].get<std::string>());
        }
    } else if (value.is_array()) {
        for (auto& v : value) maskSecrets(v, key);
    } else if (value.is_string()) {
        // Copied out first, because the assignments below replace the string. The isMaskedSecret
        // check keeps a masked value from being masked again, which would show the size of the
        // mask instead of the secret's.
        const std::string s = value.get<std::string>();
        if (engine::isSecretKey(key) && !engine::isMaskedSecret(s))
            value = engine::maskedSecret(s);
        else
            value = engine::withSessionMasked(s);
    }
}

// Strings come without JSON quotes, other values as compact JSON. The replace handler matters: by
// default dump() throws on invalid UTF-8, and one bad byte from a page would end the report.
std::string shown(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The order of the filter checkboxes. Each name kindOf can return, and the "screenshot" of
// addShot, has to be in this list, or its rows get no checkbox. The same names serve as data-kind
// values and, after "k-", as CSS classes.
constexpr const char* kKinds[] = {"page",  "message",  "problem", "shop",     "http",       "store", "alert", "chrome",
                                  "audio", "settings", "script",  "snapshot", "screenshot", "log",   "error", "other"};

// The kinds a long run has most of: past the timeline's cap they are left
// out of it, and the sections at the top never read them.
bool busy(std::string_view kind) {
    // A kind named here is also kept out of rows_ from the first event on, not just past the cap.
    // So "problem" must not be added: the page problems section is built from rows_.
    return kind == "message" || kind == "chrome" || kind == "http" || kind == "settings" || kind == "script" ||
           kind == "audio" || kind == "log";
}

bool isShopUrl(const Json& fields) { return fields.value("url", "").find("/app/shop.php") != std::string::npos; }

// A new kind needs its .k- rule here; .k-problem comes with the style of the page problems
// section. The classes credited, refused, store-failed and open are those purchasesSection writes.
constexpr const char* kStyle = R"CSS(
:root { --ink:#1d2330; --muted:#5d6678; --line:#d9dee8; --bg:#f6f7fa; }
* { box-sizing: border-box; }
body { margin: 0; font: 14px/1.45 system-ui, -apple-system, "Segoe UI", sans-serif; color: var(--ink); background: var(--bg); }
header { background: #22283a; color: #fff; padding: 16px 24px; }
header h1 { margin: 0; font-size: 20px; }
header p { margin: 4px 0 0; color: #c9cfdd; }
main { padding: 16px 24px 48px; }
h2 { font-size: 16px; margin: 24px 0 8px; }
.cards { display: flex; flex-wrap: wrap; gap: 10px; align-items: flex-start; }
.card { background: #fff; border: 1px solid var(--line); border-radius: 8px; padding: 10px 14px; min-width: 130px; }
.card .n { font-size: 22px; font-weight: 600; }
.card .l { color: var(--muted); font-size: 12px; text-transform: uppercase; letter-spacing: .04em; }
.card ul { margin: 6px 0 0; padding: 0; list-style: none; font-size: 12px; color: var(--muted); columns: 3; column-gap: 14px; }
.card li { white-space: nowrap; }
#filters { display: flex; flex-wrap: wrap; gap: 6px; margin: 8px 0 12px; }
#filters label { background: #fff; border: 1px solid var(--line); border-radius: 14px; padding: 3px 10px; cursor: pointer; user-select: none; }
#filters input { margin: 0 6px 0 0; vertical-align: -1px; }
table { border-collapse: collapse; width: 100%; background: #fff; }
th, td { border-bottom: 1px solid var(--line); padding: 5px 8px; text-align: left; vertical-align: top; }
th { background: #eceff5; position: sticky; top: 0; font-size: 12px; text-transform: uppercase; letter-spacing: .04em; color: var(--muted); }
td.frame { text-align: right; font-variant-numeric: tabular-nums; color: var(--muted); width: 60px; }
td.event { font-family: ui-monospace, monospace; width: 170px; }
td.details { word-break: break-word; }
.f { display: inline-block; margin-right: 12px; }
.f b { font-weight: 600; color: var(--muted); margin-right: 4px; }
.kind { display: inline-block; min-width: 72px; text-align: center; border-radius: 10px; padding: 0 8px; font-size: 12px; color: #fff; }
.k-page { background: #2f6fd6; } .k-message { background: #6f54c9; } .k-shop { background: #0f8a6a; }
.k-http { background: #4f8f83; } .k-store { background: #c07a12; } .k-alert { background: #d2453c; }
.k-chrome { background: #6b7489; } .k-audio { background: #8a6b9e; } .k-settings { background: #7d8a3a; }
.k-script { background: #5b6b7b; } .k-snapshot { background: #1f9bb5; } .k-screenshot { background: #1f9bb5; }
.k-log { background: #9aa1ae; } .k-error { background: #b3261e; } .k-other { background: #9aa1ae; }
tr.bad td.details { color: #b3261e; font-weight: 600; }
tr.good td.details { color: #0f6e4f; }
img.shot { display: block; max-width: 240px; border: 1px solid var(--line); border-radius: 4px; margin-top: 4px; }
.snapshot { background: #fff; border: 1px solid var(--line); border-radius: 8px; padding: 8px 14px 14px; margin-bottom: 14px; }
.snapshot h3 { margin: 6px 0 8px; font-size: 15px; }
.snapshot h4 { margin: 10px 0 4px; font-size: 13px; color: var(--muted); }
table.kv td:first-child { font-family: ui-monospace, monospace; width: 260px; color: var(--muted); }
.empty { color: var(--muted); }
.answer { display: block; margin-top: 3px; font-family: ui-monospace, monospace; font-size: 12px; font-weight: 400; background: #fbeeee; border-left: 3px solid #b3261e; padding: 2px 6px; white-space: pre-wrap; }
.note { background: #fff8e6; border: 1px solid #ecd9a6; border-radius: 6px; padding: 6px 10px; }
table.purchases td { font-size: 13px; }
table.purchases ol { margin: 0; padding-left: 18px; }
td.credited { color: #0f6e4f; font-weight: 600; } td.refused, td.store-failed { color: #b3261e; font-weight: 600; }
td.open { color: #c07a12; font-weight: 600; }
)CSS";

// Hides the rows whose kind is unchecked. The apply() at the end runs once on loading, so that
// boxes written without "checked" take effect before the first click.
constexpr const char* kScript = R"JS(
(function () {
  var boxes = document.querySelectorAll('#filters input');
  function apply() {
    var hidden = {};
    boxes.forEach(function (b) { if (!b.checked) hidden[b.value] = true; });
    document.querySelectorAll('#timeline tbody tr').forEach(function (tr) {
      tr.style.display = hidden[tr.dataset.kind] ? 'none' : '';
    });
  }
  boxes.forEach(function (b) { b.addEventListener('change', apply); });
  apply();
})();
)JS";

// A snapshot's sections as rows of dotted keys and values.
void flatten(const Json& v, const std::string& prefix, std::vector<std::pair<std::string, std::string>>& out) {
    // Objects add ".name" and arrays of objects or arrays add "[i]": {"a":{"b":1},"l":[{"x":2}]}
    // gives a.b = 1 and l[0].x = 2. The first element decides for the whole array, so [1,2,3]
    // stays one row. Empty objects and arrays fall to the last branch and show as {} and [],
    // instead of vanishing.
    if (v.is_object() && !v.empty()) {
        for (const auto& [k, child] : v.items()) flatten(child, prefix.empty() ? k : prefix + "." + k, out);
    } else if (v.is_array() && !v.empty() && (v.front().is_object() || v.front().is_array())) {
        for (std::size_t i = 0; i < v.size(); ++i) flatten(v[i], prefix + "[" + std::to_string(i) + "]", out);
    } else {
        out.emplace_back(prefix, shown(v));
    }
}

// Commas go in from the right, so an insertion does not shift the positions still to come: 1234567
// becomes 1234,567 at i = 4, then 1,234,567 at i = 1. With i > 0 as the condition, 123 gets no
// leading comma.
std::string withCommas(std::int64_t n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
    return (n < 0 ? "-" : "") + digits;
}

}  // namespace

// Sorts an event into one of the names of kKinds. `line` is needed for log events alone, where the
// level separates "error" from "log"; an event with no rule here becomes "other" and still appears
// in the timeline.
std::string_view RunReport::kindOf(std::string_view event, const Json& line) {
    if (event == "page_load" || event == "load_error" || event == "back" || event == "url_opened") return "page";
    if (event == "page_message") return "message";
    if (event == "page_problem") return "problem";
    if (event == "shop_call_end" || event == "shop_call_refused") return "shop";
    if (event == "http_request" || event == "http_result") return "http";
    // purchase_alert is the purchase flow's own record of an alert that is
    // also traced as alert: filed with the store's events, so an alert is
    // counted once.
    if (startsWith(event, "store_") || startsWith(event, "receipt_") || startsWith(event, "purchase_") ||
        startsWith(event, "recovery_") || startsWith(event, "pending_"))
        return "store";
    if (event == "alert") return "alert";
    if (event == "widget" || event == "margins" || event == "visibility" || event == "pointer" || event == "overlay" ||
        event == "tween" || event == "window_layout" || event == "progress_line" || event == "failure_panel" ||
        event == "window_raised" || event == "key")
        return "chrome";
    if (event == "audio") return "audio";
    if (startsWith(event, "setting")) return "settings";
    if (event == "script") return "script";
    if (event == "snapshot") return "snapshot";
    if (event == "screenshot") return "screenshot";
    if (event == "log") return line.value("level", "") == "error" ? "error" : "log";
    return "other";
}

// Cleans up for a report that was opened but not written, or whose write() failed. After a
// successful write() the timeline stream is closed, so nothing is done here. The error_code
// overload of remove keeps a failed deletion from throwing out of the destructor.
RunReport::~RunReport() {
    // The page's parts go with the report object.
    if (!dir_.empty() && timeline_.is_open()) {
        timeline_.close();
        snapshotsOut_.close();
        std::error_code ec;
        std::filesystem::remove(dir_ / ".timeline.part", ec);
        std::filesystem::remove(dir_ / ".snapshots.part", ec);
    }
}

bool RunReport::open(const std::filesystem::path& dir, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        error = "cannot make the report folder " + dir.string() + ": " + ec.message();
        return false;
    }
    // trunc drops what an interrupted run may have left in a part of the same name.
    timeline_.open(dir / ".timeline.part", std::ios::binary | std::ios::trunc);
    snapshotsOut_.open(dir / ".snapshots.part", std::ios::binary | std::ios::trunc);
    if (!timeline_ || !snapshotsOut_) {
        error = "cannot write in the report folder " + dir.string();
        return false;
    }
    // Set last, so a non-empty dir_ means that both parts were opened; the destructor goes by it.
    dir_ = dir;
    return true;
}

void RunReport::addLine(const std::string& line) {
    // Parsed without exceptions: a broken line gives a discarded value, which is no object, and is
    // skipped like a line without an event.
    Json doc = Json::parse(line, nullptr, false);
    if (!doc.is_object() || !doc.contains("event")) return;
    Row row;
    row.frame = doc.value("frame", std::uint64_t{0});
    row.event = doc.value("event", "");
    // Taken from the whole line, before its members are moved into the row.
    row.kind = std::string(kindOf(row.event, doc));
    doc.erase("frame");
    doc.erase("event");
    // Masking comes before the row is counted, followed or written, so the purchases and the
    // answers kept for later hold the masked text too.
    maskSecrets(doc);
    row.fields = std::move(doc);
    // A new shop request starts the clock and forgets the last answer, so that a call failing
    // without an answer is not shown with the one before it.
    if (row.event == "http_request" && isShopUrl(row.fields)) {
        shopStarted_ = row.frame;
        shopAnswer_.clear();
    }
    if (row.event == "http_result" && isShopUrl(row.fields)) shopAnswer_ = row.fields.value("answer", "");
    // The start stays set after the result, so the transfer's result and the end of the call both
    // get a duration: a request at frame 100 with its result at 130 and its end at 131 shows 30
    // and 31.
    if ((row.event == "shop_call_end" || (row.event == "http_result" && isShopUrl(row.fields))) && shopStarted_)
        row.fields["duration_frames"] = row.frame - *shopStarted_;
    // A failed call's answer came with its transfer's result.
    if (row.event == "shop_call_end" && !row.fields.contains("answer") && !shopAnswer_.empty() &&
        row.fields.value("status", "") != "OK")
        row.fields["answer"] = shopAnswer_;
    // Numbered from 1, since 0 in a row means that it is no snapshot. The number makes the anchor
    // that the timeline row links to.
    if (row.event == "snapshot") row.snapshot = ++snapshots_;
    // The duration and the answer have to be in the row by now, because follow() copies the answer
    // into the attempt and writeRow() prints both. The move into rows_ comes last, as it empties
    // the row.
    count(row);
    follow(row);
    writeRow(row);
    if (row.snapshot > 0) writeSnapshot(row);
    // The kept rows serve the sections above the timeline. Leaving out the busy kinds and the
    // snapshots keeps memory from growing with the bulk of a long trace.
    if (!busy(row.kind) && row.kind != "snapshot") rows_.push_back(std::move(row));
}

// Runs for each accepted trace line and each screenshot, before the timeline's cap is applied, so
// rows left out of the timeline are still in the totals.
void RunReport::count(const Row& row) {
    Summary& s = summary_;
    ++events_;
    // A screenshot row carries the frame it shows; frames are the trace's.
    if (row.kind != "screenshot") s.frames = std::max(s.frames, row.frame);
    const Json& f = row.fields;
    if (row.event == "page_load") ++s.pageLoads;
    if (row.event == "page_message") {
        const std::string t = f.value("text", "");
        // The key is the text before the first colon: "open:1" counts under "open". Without a
        // colon find() gives npos and the whole text is the key.
        ++s.messagesByKey[t.substr(0, t.find(':'))];
    }
    if (row.event == "store_call" && f.value("operation", "") == "purchase") ++s.purchasesStarted;
    if (row.event == "store_event" && f.value("name", "") == "purchase_failed") ++s.purchasesFailed;
    if (row.event == "pending_payment" && f.value("state", "") == "pending") ++s.paymentsLater;
    if (row.event == "shop_call_end" && f.value("call", "") == "ShopBuyApi") {
        // contains() guards the const operator[], which must not be used with a missing key. An OK
        // call without an error_code is therefore not accepted. The counters go by buy calls, not
        // by purchases: two failed calls and then an accepted one add 2 to failed and 1 to
        // registered.
        const bool accepted = f.value("status", "") == "OK" && f.contains("error_code") && f["error_code"] == 0;
        ++(accepted ? s.purchasesRegistered : s.purchasesFailed);
    }
    if (row.kind == "alert") ++s.alerts;
    if (row.kind == "error") ++s.errors;
    if (row.kind == "screenshot") ++s.screenshots;
}

// Files the purchase events under their purchase: a store purchase starts
// one; its store steps and its receipt follow; each buy call is an attempt
// of the purchase of its product still open (or of a receipt from before
// this run when there is none), and its answer decides the outcome.
void RunReport::follow(const Row& row) {
    // Two positions carry the state between events: storePurchase_ is the purchase the store is
    // busy with, registering_ the one whose buy call is under way. They are indexes and not
    // pointers, because purchases_ may move its elements when it grows.
    const Json& f = row.fields;
    const std::string at = "frame " + std::to_string(row.frame) + ": ";
    // Does nothing without a current purchase, so store events that belong to no purchase of this
    // run can be passed in unchecked.
    auto step = [&](std::optional<std::size_t> i, const std::string& what) {
        if (i && *i < purchases_.size()) purchases_[*i].steps.push_back(at + what);
    };
    if (row.event == "store_call" && f.value("operation", "") == "purchase") {
        Purchase p;
        p.productId = f.value("product_id", "");
        p.started = row.frame;
        p.steps.push_back(at + "store purchase asked");
        purchases_.push_back(std::move(p));
        storePurchase_ = purchases_.size() - 1;
    } else if (row.event == "store_call" && f.value("operation", "") == "consume") {
        step(storePurchase_, "consume asked");
    } else if (row.event == "store_screen") {
        step(storePurchase_, "store screen: " + f.value("choice", "") +
                                 (f.contains("response_code") ? " (response " + shown(f["response_code"]) + ")" : ""));
    } else if (row.event == "store_event") {
        const std::string name = f.value("name", "");
        // Needed before the reference below is taken: a store event can come with no purchase
        // open, for example after a decided one was let go.
        if (!storePurchase_) return;
        Purchase& p = purchases_[*storePurchase_];
        if (name == "purchase_succeeded") {
            p.orderId = f.value("order_id", "");
            p.token = f.value("purchase_token", "");
            step(storePurchase_, "store: purchase succeeded" + (p.orderId.empty() ? "" : " (order " + p.orderId + ")"));
        } else if (name == "purchase_failed") {
            step(storePurchase_,
                 "store: purchase failed" +
                     (f.contains("response_code") ? " (response " + shown(f["response_code"]) + ")" : std::string()));
            // A purchase with a registration attempt keeps the outcome its answers gave it; a
            // store failure decides one that has none.
            if (p.attempts.empty()) {
                p.outcome = Purchase::Outcome::StoreFailed;
                p.outcomeText = "not charged: the store's purchase failed or was cancelled";
            }
            storePurchase_.reset();
        } else if (name == "consume_succeeded" || name == "consume_failed") {
            // Builds the wording from the event's name: consume_succeeded gives "consume" + "d",
            // consume_failed gives "consume failed".
            step(storePurchase_,
                 "store: " + name.substr(0, name.find('_')) + (name == "consume_failed" ? " failed" : "d"));
        }
    } else if (row.event == "receipt_saved") {
        step(storePurchase_, "receipt saved");
    } else if (row.event == "recovery_pass") {
        // Kept until the next recovery pass; it words the first step of a purchase that the buy
        // request below has to add itself.
        recoveryRegisters_ = f.value("registers", false);
    } else if (row.event == "http_request" && isShopUrl(f) &&
               f.value("url", "").find("action=buy") != std::string::npos) {
        // The request names its product in the form fields, a list of {name, value} objects.
        // Without that field the product stays empty and is compared as such.
        std::string product;
        if (f.contains("fields") && f["fields"].is_array())
            for (const auto& field : f["fields"])
                if (field.value("name", "") == "product_id") product = field.value("value", "");
        registering_.reset();
        // Searches from the newest purchase back. The test lowers i before the body uses it, so
        // with three purchases it visits 2, 1 and 0, and with none the unsigned index does not
        // wrap. If a product was bought twice and the first purchase is credited, the second one
        // is found.
        for (std::size_t i = purchases_.size(); i-- > 0;) {
            const Purchase& p = purchases_[i];
            if (p.outcome == Purchase::Outcome::Open && p.productId == product) {
                registering_ = i;
                break;
            }
        }
        // No open purchase of this product: the receipt gets an entry of its own, marked as
        // earlier, so that its attempts and outcome have a place in the table.
        if (!registering_) {
            Purchase p;
            p.productId = product;
            p.started = row.frame;
            p.earlier = true;
            p.steps.push_back(at + (recoveryRegisters_ ? "a stored receipt registered again"
                                                       : "a receipt from before this run, or found in the store"));
            purchases_.push_back(std::move(p));
            registering_ = purchases_.size() - 1;
        }
    } else if (row.event == "shop_call_end" && f.value("call", "") == "ShopBuyApi" && registering_) {
        // Taken only when a buy request set registering_; the answer then belongs to that
        // purchase, whatever was bought in between.
        Purchase& p = purchases_[*registering_];
        Attempt a;
        a.frame = row.frame;
        a.status = f.value("status", "");
        // A missing or non-integer error_code leaves the code unset, which is not the same as 0:
        // an OK status without a code is not credited.
        if (f.contains("error_code") && f["error_code"].is_number_integer())
            a.code = f["error_code"].get<std::int64_t>();
        a.answer = f.value("answer", "");
        // The second branch tests whether a code is present, not whether it differs from 0,
        // because 0 was taken by the first. So OK with 0 is credited and OK with 7 is refused. The
        // rest changes the text alone and leaves the purchase open, and the next buy request for
        // the product adds its attempt here.
        if (a.status == "OK" && a.code == 0) {
            p.outcome = Purchase::Outcome::Credited;
            p.outcomeText = "credited";
        } else if (a.status == "OK" && a.code) {
            p.outcome = Purchase::Outcome::Refused;
            p.outcomeText = "refused with error_code " + std::to_string(*a.code);
        } else {
            p.outcomeText = "still pending: the receipt is kept and registered again";
        }
        p.attempts.push_back(std::move(a));
        // A decided purchase takes no more store steps (a later recovery's
        // consume is another purchase's).
        if (p.outcome != Purchase::Outcome::Open && storePurchase_ == registering_) storePurchase_.reset();
        // Cleared after the comparison above, which needs it; the next buy request looks for its
        // purchase anew.
        registering_.reset();
    } else if (row.event == "purchase_repeat_answer") {
        if (!purchases_.empty()) purchases_.back().steps.push_back(at + "accepted again (registered before)");
    }
}

void RunReport::writeRow(const Row& r) {
    // Past the cap the busy kinds alone are dropped, so the timeline can grow beyond kTimelineRows
    // with the other kinds. leftOut_ feeds the note that write() puts above the table.
    if (timelineRows_ >= kTimelineRows && busy(r.kind)) {
        ++leftOut_[r.kind];
        return;
    }
    ++timelineRows_;
    // Counts written rows, so the number on a filter checkbox matches the rows it shows and hides.
    ++perKind_[r.kind];
    std::string cls;
    // A shop call is good under the same condition that count() uses for an accepted purchase; the
    // two should change together.
    if (r.event == "shop_call_end")
        cls = r.fields.value("status", "") == "OK" && r.fields.contains("error_code") && r.fields["error_code"] == 0
                  ? "good"
                  : "bad";
    if (r.kind == "error" || r.kind == "problem" || r.event == "load_error") cls = "bad";
    std::ostringstream o;
    o << "<tr data-kind=\"" << r.kind << "\" data-event=\"" << text(r.event) << "\" data-frame=\"" << r.frame << "\""
      << (cls.empty() ? "" : " class=\"" + cls + "\"") << "><td class=\"frame\">" << r.frame
      << "</td><td><span class=\"kind k-" << r.kind << "\">" << r.kind << "</span></td><td class=\"event\">"
      << text(r.event) << "</td><td class=\"details\">";
    if (r.snapshot > 0) o << "<a href=\"#snapshot-" << r.snapshot << "\">snapshot " << r.snapshot << "</a> ";
    if (r.fields.is_object()) {
        for (const auto& [k, v] : r.fields.items()) {
            // A snapshot's row shows its label and a link, as the content is in the snapshots
            // section. The answer is skipped in this loop because it gets a block of its own after
            // the other fields.
            if (r.snapshot > 0 && k != "label") continue;
            if (k == "answer") continue;
            o << "<span class=\"f\"><b>" << text(k) << "</b>" << text(shown(v)) << "</span>";
        }
        // What a failed or refused call was answered, under it.
        if (r.fields.contains("answer"))
            o << "<span class=\"answer\"><b>answer</b> " << text(shown(r.fields["answer"])) << "</span>";
    }
    if (!r.shot.empty())
        o << "<a href=\"" << html(r.shot) << "\"><img class=\"shot\" src=\"" << html(r.shot)
          << "\" alt=\"screenshot at frame " << r.frame << "\"></a>";
    o << "</td></tr>\n";
    // Goes to the part file at once, so a long timeline is not held in memory.
    timeline_ << o.str();
}

void RunReport::writeSnapshot(const Row& r) {
    std::ostringstream o;
    o << "<article class=\"snapshot\" id=\"snapshot-" << r.snapshot << "\"><h3>Snapshot " << r.snapshot;
    if (r.fields.contains("label")) o << ": " << text(shown(r.fields["label"]));
    o << " <small>(frame " << r.frame << ")</small></h3>\n";
    for (const auto& [section, value] : r.fields.items()) {
        // The label is already in the heading.
        if (section == "label" || section == "frame") continue;
        std::vector<std::pair<std::string, std::string>> rows;
        flatten(value, "", rows);
        o << "<h4>" << text(section) << "</h4><table class=\"kv\"><tbody>\n";
        // A section that is a plain value or an empty container flattens to one row without a key;
        // it then shows the section's name.
        for (const auto& [k, v] : rows)
            o << "<tr><td>" << text(k.empty() ? section : k) << "</td><td>" << text(v) << "</td></tr>\n";
        o << "</tbody></table>\n";
    }
    o << "</article>\n";
    snapshotsOut_ << o.str();
}

std::filesystem::path RunReport::nextShotFile() {
    char name[32];
    // Numbers start at 1: shot-001.png, shot-002.png. The 3 is a minimum width, so the thousandth
    // is shot-1000.png and no name is cut or used twice.
    std::snprintf(name, sizeof name, "shot-%03d.png", ++shotFiles_);
    // Made with the first screenshot: a run without any has no shots/.
    std::error_code ec;
    std::filesystem::create_directories(dir_ / "shots", ec);
    return dir_ / "shots" / name;
}

// Screenshots are no trace lines, so they enter here. They are counted and written like the others
// but skip follow(), since they say nothing about a purchase.
void RunReport::addShot(std::uint64_t frame, const std::string& why, const std::filesystem::path& file) {
    Row row;
    row.frame = frame;
    row.kind = "screenshot";
    row.event = "screenshot";
    row.fields = Json{{"taken_for", why}};
    // Relative to the report folder, so the page holds no absolute path and the folder can be
    // moved as a whole.
    row.shot = "shots/" + file.filename().string();
    count(row);
    writeRow(row);
    rows_.push_back(std::move(row));
}

std::string RunReport::purchasesSection() const {
    std::ostringstream o;
    o << "<section id=\"purchases\"><h2>Purchases</h2>\n";
    if (purchases_.empty()) {
        o << "<p class=\"empty\">No purchase was made or registered in this run.</p></section>\n";
        return o.str();
    }
    o << "<table class=\"purchases\"><thead><tr><th>Purchase</th><th>Started</th><th>Store steps</th>"
         "<th>Registrations</th><th>Outcome</th></tr></thead><tbody>\n";
    for (const auto& p : purchases_) {
        o << "<tr data-outcome=\"";
        // One word for the row's data-outcome and for the CSS class of the outcome cell; the names
        // have to match kStyle.
        const char* cls = "open";
        switch (p.outcome) {
            case Purchase::Outcome::Credited: cls = "credited"; break;
            case Purchase::Outcome::Refused: cls = "refused"; break;
            case Purchase::Outcome::StoreFailed: cls = "store-failed"; break;
            case Purchase::Outcome::Open: break;
        }
        o << cls << "\" data-attempts=\"" << p.attempts.size() << "\"><td>" << text(p.productId);
        if (!p.orderId.empty()) o << "<br>order " << text(p.orderId);
        if (!p.token.empty()) o << "<br>token " << text(p.token);
        o << "</td><td>frame " << p.started << (p.earlier ? "<br>(from before this run)" : "") << "</td><td><ol>";
        for (const auto& s : p.steps) o << "<li>" << text(s) << "</li>";
        o << "</ol></td><td>";
        if (p.attempts.empty()) o << "<span class=\"empty\">none</span>";
        o << "<ol>";
        for (const auto& a : p.attempts) {
            o << "<li>frame " << a.frame << ": buy " << text(a.status);
            // Tests that a code was received, so an accepted call shows "error_code 0" as well.
            if (a.code) o << ", error_code " << *a.code;
            if (!a.answer.empty()) o << "<span class=\"answer\"><b>answer</b> " << text(a.answer) << "</span>";
            o << "</li>";
        }
        o << "</ol></td><td class=\"" << cls << "\">";
        std::string outcome = p.outcomeText;
        // follow() sets a text with the first answer or a store failure, so a purchase the store
        // completed but no call registered ends up here.
        if (outcome.empty()) outcome = p.attempts.empty() ? "not registered (yet)" : "still pending";
        // Added for undecided purchases alone: three calls without a decision end in "after 3
        // attempts", while a credited purchase lists its attempts in the column before.
        if (p.outcome == Purchase::Outcome::Open && p.attempts.size() > 1)
            outcome += " after " + std::to_string(p.attempts.size()) + " attempts";
        o << text(outcome) << "</td></tr>\n";
    }
    o << "</tbody></table></section>\n";
    return o.str();
}

bool RunReport::write(std::string& error) {
    // The parts are read back below through separate streams, which see just what has left these
    // buffers.
    timeline_.flush();
    snapshotsOut_.flush();
    const std::filesystem::path file = page();
    // A stream that failed once stays failed, so this one check also covers writes made by any
    // earlier addLine().
    if (!timeline_ || !snapshotsOut_) {
        error = "cannot write the report " + file.string() + " (its parts could not be written)";
        return false;
    }
    const Summary& s = summary_;
    std::ofstream o(file, std::ios::binary | std::ios::trunc);
    o << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      << "<title>Quorvel run report</title>\n<style>" << kStyle << "</style>\n</head>\n<body>\n";
    o << "<header><h1>Quorvel run report</h1><p>" << events_ << " events over " << s.frames
      << " frames, from the run's trace</p></header>\n<main>\n";

    // `extra` goes in as it is, so it has to be finished HTML; label and value are escaped here.
    auto card = [&](const std::string& label, const std::string& value, const std::string& extra = {}) {
        o << "<div class=\"card\" data-summary=\"" << html(label) << "\"><div class=\"n\">" << html(value)
          << "</div><div class=\"l\">" << html(label) << "</div>" << extra << "</div>\n";
    };
    o << "<section id=\"summary\"><h2>Summary</h2><div class=\"cards\">\n";
    card("frames", std::to_string(s.frames));
    card("page loads", std::to_string(s.pageLoads));
    std::uint64_t messages = 0;
    std::string byKey = "<ul>";
    for (const auto& [key, n] : s.messagesByKey) {
        messages += n;
        byKey += "<li>" + text(key) + ": " + std::to_string(n) + "</li>";
    }
    byKey += "</ul>";
    card("page messages", std::to_string(messages), s.messagesByKey.empty() ? "" : byKey);
    card("purchases started", std::to_string(s.purchasesStarted));
    card("purchases registered", std::to_string(s.purchasesRegistered));
    card("purchases failed", std::to_string(s.purchasesFailed));
    card("payments paid later", std::to_string(s.paymentsLater));
    card("alerts", std::to_string(s.alerts));
    card("errors", std::to_string(s.errors));
    if (s.screenshots > 0) card("screenshots", std::to_string(s.screenshots));
    o << "</div></section>\n";
    o << purchasesSection();
    // The overload for rows picks the page_problem events out of rows_, which holds them all
    // because their kind is not a busy one.
    o << pageProblemsSection(rows_);

    o << "<section><h2>Timeline</h2>\n";
    // Each counted event was either written or left out, so the numbers add up: 5,300 events with
    // 300 left out show as 5,000 of 5,300.
    if (!leftOut_.empty()) {
        std::uint64_t left = 0;
        std::string kinds;
        for (const auto& [kind, n] : leftOut_) {
            left += n;
            kinds += (kinds.empty() ? "" : ", ") + withCommas(static_cast<std::int64_t>(n)) + " " + kind;
        }
        o << "<p class=\"note\" id=\"left-out\">The timeline shows "
          << withCommas(static_cast<std::int64_t>(timelineRows_)) << " of "
          << withCommas(static_cast<std::int64_t>(events_)) << " events: past its first "
          << withCommas(static_cast<std::int64_t>(kTimelineRows)) << " rows, "
          << withCommas(static_cast<std::int64_t>(left)) << " events of the busy kinds are left out (" << html(kinds)
          << "). Pages, shop calls, store events, alerts, errors, snapshots and screenshots are all shown; the summary "
             "counts every event and the trace holds them all.</p>\n";
    }
    o << "<div id=\"filters\">\n";
    for (const char* kind : kKinds) {
        // Kinds without a written row get no checkbox.
        const auto it = perKind_.find(kind);
        if (it == perKind_.end()) continue;
        // The busy kinds nobody reads first start hidden.
        const bool on = std::string_view(kind) != "script" && std::string_view(kind) != "settings";
        o << "<label><input type=\"checkbox\" value=\"" << kind << "\"" << (on ? " checked" : "")
          << "><span class=\"kind k-" << kind << "\">" << kind << "</span> " << it->second << "</label>\n";
    }
    o << "</div>\n<table id=\"timeline\"><thead><tr><th>Frame</th><th>Kind</th><th>Event</th><th>Details</th></tr>"
         "</thead><tbody>\n";
    // Copies a part from disk into the page without loading it as a whole.
    auto copy = [&](const char* part) {
        std::ifstream in(dir_ / part, std::ios::binary);
        o << in.rdbuf();
    };
    // An empty part must not be copied: inserting a stream buffer that yields no characters sets
    // the failbit of `o`, and the check at the end would report a failed write. The snapshots
    // below are guarded for the same reason.
    if (timelineRows_ > 0) copy(".timeline.part");
    o << "</tbody></table></section>\n";

    o << "<section id=\"snapshots\"><h2>Snapshots</h2>\n";
    if (snapshots_ == 0)
        o << "<p class=\"empty\">The run took no snapshot.</p>\n";
    else
        copy(".snapshots.part");
    o << "</section>\n</main>\n<script>" << kScript << "</script>\n</body>\n</html>\n";
    // Flushed before the check, so that a full disk shows up while the parts still exist. On
    // failure they stay open, and the destructor removes them.
    o.flush();
    if (!o) {
        error = "cannot write the report " + file.string();
        return false;
    }
    // The page is whole: its parts go.
    timeline_.close();
    snapshotsOut_.close();
    std::error_code ec;
    std::filesystem::remove(dir_ / ".timeline.part", ec);
    std::filesystem::remove(dir_ / ".snapshots.part", ec);
    return true;
}

}  // namespace app
