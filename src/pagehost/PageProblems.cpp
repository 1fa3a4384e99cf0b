/*
 * Judges page messages against a table of known keys and turns what does not fit into counted,
 * traced problems. checkMessage splits a message at its first colon, passes it through the flood
 * counter, looks its key up and then tests the value by the key's format. The helpers above it are
 * the value tests and the wording of the advice. Problems end in record, which masks the session
 * key, updates the totals and writes the trace event. The counts and flood windows live in one
 * process-wide object and are changed without a lock, so calls must not overlap.
 */
#include "pagehost/PageProblems.h"

#include <algorithm>
#include <cctype>

#include "core/BuildSettings.h"
#include "core/DataManager.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Secrets.h"
#include "engine/Trace.h"
#include "engine/Url.h"
#include "pagehost/MessageKeys.h"
#include "pagehost/MessageValues.h"
#include "shop/PurchaseRules.h"
#include "shop/ShopRecords.h"

namespace pagehost {

namespace {

// The app state holder, when an engine runs one.
DataManager* dataManager() { return engine::Engine::currentOrNull() != nullptr ? DataManager::Instance() : nullptr; }

// Empty both without a state holder and before a session is set, so callers need no null check.
// The view points into the holder's own text and must be used before that text changes.
std::string_view knownSession() {
    DataManager* data = dataManager();
    return data != nullptr ? std::string_view(data->session_id) : std::string_view();
}

// At most `max` bytes of `text`, cut at the start of a character, shown as
// the log shows outside text (control characters escaped, invalid UTF-8
// replaced), with the full size after it when cut.
std::string shownCut(std::string_view text, std::size_t max = PageProblems::kMaxShown) {
    if (text.size() <= max) return engine::logText(text);
    // text[end] is the first byte left out. While it is a UTF-8 continuation byte the cut moves
    // back: a three-byte character at bytes 119 to 121 with max 120 gives end 119, and the whole
    // character is dropped.
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // The cut comes before the escaping, so the result can be longer than max. The size named is
    // that of the text as it came.
    return engine::logText(text.substr(0, end)) + "... (" + std::to_string(text.size()) + " bytes)";
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The empty check is needed because all_of is true for an empty range.
bool allDigits(std::string_view t) { return !t.empty() && std::all_of(t.begin(), t.end(), isDigit); }

// A whole number as a page writes it for display: digits, or digits in
// groups of three split by commas, with an optional leading minus.
bool isAmount(std::string_view v) {
    // Only a minus is taken here; a leading plus makes the value fail, unlike in tooLarge.
    if (!v.empty() && v.front() == '-') v.remove_prefix(1);
    if (v.find(',') == std::string_view::npos) return allDigits(v);
    const std::size_t first = v.find(',');
    if (first == 0 || first > 3 || !allDigits(v.substr(0, first))) return false;
    // Each step covers one comma and three digits. "1,234,567" is checked at 1 and 5 and ends at
    // 9, its size; "12,34" fails at 2 because 2 + 4 is past its size of 5.
    for (std::size_t at = first; at < v.size(); at += 4) {
        if (v[at] != ',' || at + 4 > v.size() || !allDigits(v.substr(at + 1, 3))) return false;
    }
    return true;
}

// Digits (with a sign and, when `commas`, group commas) between white space
// at the ends: a number that only fails by its size.
bool tooLarge(std::string_view v, bool commas) {
    // Called only after the parser refused the value, to tell a size problem from a wrong
    // character: "3000000000" passes here, "12a" does not.
    const std::size_t first = v.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return false;
    v = v.substr(first, v.find_last_not_of(" \t\r\n\f\v") - first + 1);
    if (v.front() == '-' || v.front() == '+') v.remove_prefix(1);
    return !v.empty() &&
           std::all_of(v.begin(), v.end(), [commas](char c) { return isDigit(c) || (commas && c == ','); });
}

bool blank(std::string_view v) { return v.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// Every "%" starts an escape of two hex digits, and the bytes they make are UTF-8.
bool wellEscaped(std::string_view v) {
    std::string bytes;
    bytes.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '%') {
            bytes += v[i];
            continue;
        }
        // The length test comes first, so the two reads after it stay inside the text; "%4" at the
        // end is refused here.
        if (i + 2 >= v.size() || !std::isxdigit(static_cast<unsigned char>(v[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(v[i + 2])))
            return false;
        // Both characters are known to be hex digits by now, so stoi cannot throw.
        bytes += static_cast<char>(std::stoi(std::string(v.substr(i + 1, 2)), nullptr, 16));
        i += 2;
    }
    // The bytes are compared after decoding because one character may span several escapes:
    // "%E3%81%82" makes one whole character, while "%E3%81" has valid escapes but stops in the
    // middle of it.
    return engine::sanitizeUtf8(bytes) == bytes;
}

// The address is on `host` ("http://127.0.0.1:8180"): the host, then the end
// or a path, query or fragment. Scheme and host compare without case.
bool onHost(std::string_view address, std::string_view host) {
    while (!host.empty() && host.back() == '/') host.remove_suffix(1);
    // A host that is not configured matches nothing. The size test also keeps the loop below
    // inside the address.
    if (host.empty() || address.size() < host.size()) return false;
    for (std::size_t i = 0; i < host.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(address[i])) != std::tolower(static_cast<unsigned char>(host[i])))
            return false;
    return address.size() == host.size() || address[host.size()] == '/' || address[host.size()] == '?' ||
           address[host.size()] == '#';
}

// Either refusal of the gate counts as a running purchase. Without a state holder the gate is not
// asked and the answer is no.
bool purchaseRunning() {
    // The same rules the purchase start follows: the store busy drops it, a
    // shop call in flight refuses its first call.
    if (dataManager() == nullptr) return false;
    return !ShopGate::MayStartPurchase() || !ShopGate::MayStartShopCall();
}

// Whether the shop's data is held and lists no product `id`.
bool shopLacks(std::string_view id) {
    DataManager* data = dataManager();
    // A list not held yet proves nothing, so the id is not reported. A held but empty list lacks
    // every id.
    if (data == nullptr || !data->shop_data) return false;
    return std::none_of(data->shop_data->begin(), data->shop_data->end(),
                        [&](const ShopData& row) { return row.product_id && *row.product_id == id; });
}

// Edit distance with swaps of neighbours counted as one edit (optimal
// string alignment), without case.
std::size_t distance(std::string_view a, std::string_view b) {
    const std::size_t n = a.size(), m = b.size();
    // d[i][j] is the number of edits between the first i characters of a and the first j of b. Row
    // and column 0 are the cost of deleting or inserting everything.
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // The last two characters are swapped, so the cost is that of the prefixes before both
            // plus one: "glod" is one edit from "gold", not two. The tests for i and j above 1
            // guard the [i - 2] and [j - 2] reads.
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

// The key carries its colon, so the two parts join without a separator.
std::string example(const MessageKey& k) { return std::string(k.key) + std::string(k.example); }

// refusesBadValue is asked first and wins over the format. The text must match what the key's
// handler really does, since the check itself changes nothing.
std::string doneWithBadValue(const MessageKey& k) {
    if (k.refusesBadValue) return "not handled: the client kept the value it had";
    switch (k.format) {
        case ValueFormat::OnOff: return "nothing done: the chrome stays as it is";
        case ValueFormat::EscapedText: return "shown unescaped, broken escapes as sent";
        default: return "handled as sent";
    }
}

// formatRule's text has to read on after "Send", as part of the sentence.
std::string sendInsteadFor(const MessageKey& k) {
    return "Send " + std::string(formatRule(k.format)) + ", for example " + example(k) + ".";
}

}  // namespace

// These names are also the keys of byKind_ and the "problem" field of the trace, so renaming one
// changes both. The switch has no default, which lets a compiler warn about a kind without a name.
std::string_view problemName(ProblemKind kind) {
    switch (kind) {
        case ProblemKind::UnknownKey: return "unknown_key";
        case ProblemKind::NotANumber: return "not_a_number";
        case ProblemKind::OutOfRange: return "out_of_range";
        case ProblemKind::EmptyValue: return "empty_value";
        case ProblemKind::BadValue: return "bad_value";
        case ProblemKind::UnknownProduct: return "unknown_product";
        case ProblemKind::BeforeSession: return "before_session";
        case ProblemKind::RefusedSender: return "refused_sender";
        case ProblemKind::Flood: return "flood";
        case ProblemKind::ForeignUrl: return "foreign_url";
        case ProblemKind::NoFooterButton: return "no_footer_button";
        case ProblemKind::PurchaseRunning: return "purchase_running";
    }
    return "unknown";
}

PageProblems& PageProblems::current() {
    static PageProblems problems;
    return problems;
}

// Assigning a new object also drops the flood windows, and covers members added later.
void PageProblems::reset() { *this = PageProblems(); }

// Without "?" or "#" the search gives npos, and substr then keeps the whole address.
std::string PageProblems::pageOf(std::string_view address) {
    const std::size_t end = address.find_first_of("?#");
    return std::string(address.substr(0, end));
}

std::string PageProblems::nearestKey(std::string_view key) {
    if (!key.empty() && key.back() == ':') key.remove_suffix(1);
    // The length limit bounds the distance table, which grows with the product of both lengths.
    if (key.empty() || key.size() > 40) return {};
    std::string best;
    std::size_t bestDistance = 3;  // at most two edits ...
    for (const MessageKey& k : kMessageKeys) {
        // Relies on table keys ending in a colon. The limit below scales with the word: four
        // letters allow one edit, five or more allow two.
        const std::string_view word = k.key.substr(0, k.key.size() - 1);
        const std::size_t d = distance(key, word);
        // ... and fewer than half the letters of the key.
        if (d < bestDistance && d * 2 < word.size()) {
            // Only a strictly smaller distance replaces the best, so on a tie the key earlier in
            // the table is named.
            bestDistance = d;
            best = std::string(k.key);
        }
    }
    return best;
}

// Counts the message and tells whether its problems are to be left out. Messages 1 to 30 of a
// window return false, the 31st records the flood and returns true, and later ones only return
// true.
bool PageProblems::flooding(std::string_view key, std::string_view value, std::string_view page) {
    engine::Engine* e = engine::Engine::currentOrNull();
    // Without an engine the time stays 0, so a window never runs out and the counts grow until
    // reset or a clearing of the windows.
    const double now = e != nullptr ? e->clock().realNow() : 0.0;
    auto it = windows_.find(key);
    if (it == windows_.end()) {
        // Unknown keys are many: the windows are forgotten now and then.
        if (windows_.size() > 256) windows_.clear();
        it = windows_.emplace(std::string(key), Window{}).first;
    }
    Window& w = it->second;
    // A new entry has start -1 and so begins its window here. Windows are fixed, not sliding: they
    // run from their first message, so 30 messages at the end of one and 30 at the start of the
    // next pass.
    if (w.start < 0 || now - w.start >= 1.0) w = Window{now, 0};
    ++w.count;
    if (w.count <= kFloodPerSecond) return false;
    // Refused messages (no key: their text is not read) are already a
    // problem each; past the limit they are only not reported again.
    if (w.count == kFloodPerSecond + 1 && !key.empty()) {
        PageProblem p;
        p.kind = ProblemKind::Flood;
        p.page = std::string(page);
        p.key = std::string(key);
        p.value = std::string(value);
        p.done = "handled, every one of them; further problems of this key in this second are not reported";
        p.sendInstead = "Send " + std::string(key) + " at most " + std::to_string(kFloodPerSecond) +
                        " times a second: send a value when it changes, not on every frame.";
        // Goes straight to record, so the flood report is not itself counted against the limit.
        record(std::move(p));
    }
    return true;
}

// Reports at most a session problem and one value problem per message, and must run before the
// page host handles it, as the session and purchase tests read the state the message meets.
void PageProblems::checkMessage(std::string_view message, std::string_view page) {
    const std::size_t colon = message.find(':');
    const std::string_view key = colon == std::string_view::npos ? message : message.substr(0, colon + 1);
    const std::string_view value = colon == std::string_view::npos ? std::string_view() : message.substr(colon + 1);
    // The cut keeps a long unknown key from being stored whole in the windows; keys alike in their
    // first 40 bytes share one count.
    const std::string_view countedKey = key.substr(0, std::min<std::size_t>(key.size(), 40));
    if (flooding(countedKey, value, page)) return;

    // Filled only for a problem: a correct message costs no copies.
    PageProblem p;
    // Fills the problem and returns it as an rvalue: record(about(q)) moves q away, so q must not
    // be used afterwards, while about(q) alone leaves it filled.
    auto about = [&](PageProblem& q) -> PageProblem&& {
        q.page = std::string(page);
        q.key = std::string(key);
        q.value = std::string(value);
        return std::move(q);
    };
    const MessageKey* row = findMessageKey(key);
    if (row == nullptr) {
        p.kind = ProblemKind::UnknownKey;
        // Without a colon the key is the whole message, so it is cut at a space or "=":
        // "gold=12800" is compared as "gold".
        p.nearest = nearestKey(colon == std::string_view::npos ? key.substr(0, key.find_first_of(" =")) : key);
        p.done = "ignored: no key matches";
        // The dereference counts on findMessageKey finding the key nearestKey took from
        // kMessageKeys.
        p.sendInstead = !p.nearest.empty()
                            ? "Send " + p.nearest + " (the known key nearest to this one), for example " +
                                  example(*findMessageKey(p.nearest)) + "."
                            : std::string(colon == std::string_view::npos
                                              ? "Send a key with its colon and then the value, for example "
                                                "gold:12,800; docs/pages.md lists the 24 keys."
                                              : "Send one of the 24 keys listed in docs/pages.md.");
        about(p);
        if (colon == std::string_view::npos) p.value.clear();
        record(std::move(p));
        return;
    }
    const MessageKey& k = *row;
    if (k.needsSession && knownSession().empty()) {
        // A problem of its own, with no return after it: p stays unused for the value tests, so
        // one message can be reported for both.
        PageProblem s;
        s.kind = ProblemKind::BeforeSession;
        s.done = k.format == ValueFormat::ProductId ? "handled: the shop is called without a session and refuses"
                                                    : "handled, without a session";
        s.sendInstead = "Send sess: with the session key first, on the landing page, then " + std::string(k.key) + ".";
        record(about(s));
    }

    // An empty done means the format's usual outcome; cases with another outcome pass their own
    // text.
    auto fail = [&](ProblemKind kind, std::string done = {}) {
        p.kind = kind;
        p.done = done.empty() ? doneWithBadValue(k) : std::move(done);
        p.sendInstead = sendInsteadFor(k);
        record(about(p));
    };
    std::int32_t n = 0;
    switch (k.format) {
        case ValueFormat::Session:
            if (value.empty()) fail(ProblemKind::EmptyValue, "handled: the session key is now empty");
            return;
        case ValueFormat::OnOff:
            if (value != "on" && value != "off") fail(value.empty() ? ProblemKind::EmptyValue : ProblemKind::BadValue);
            return;
        case ValueFormat::Integer:
        case ValueFormat::GroupedInteger: {
            const bool commas = k.format == ValueFormat::GroupedInteger;
            if (commas ? parseMessageGroupedInt(value, n) : parseMessageInt(value, n)) return;
            // The order matters: blank text is sorted out first, then digits that failed by size,
            // and what is left holds something that is no number.
            fail(blank(value)              ? ProblemKind::EmptyValue
                 : tooLarge(value, commas) ? ProblemKind::OutOfRange
                                           : ProblemKind::NotANumber);
            return;
        }
        case ValueFormat::Amount:
            if (!isAmount(value)) fail(value.empty() ? ProblemKind::EmptyValue : ProblemKind::NotANumber);
            return;
        case ValueFormat::Level:
            // No sign, comma or white space is accepted, and no upper limit is checked.
            if (!allDigits(value)) fail(value.empty() ? ProblemKind::EmptyValue : ProblemKind::NotANumber);
            return;
        case ValueFormat::EscapedText:
            if (!wellEscaped(value)) fail(ProblemKind::BadValue);
            return;
        case ValueFormat::WebviewUid:
            // Any id is kept as sent (escaped where it is carried); an empty
            // one leaves the device without an id.
            if (value.empty()) fail(ProblemKind::EmptyValue, "handled: the stored id is now empty");
            return;
        case ValueFormat::PageAddress: {
            if (value.empty()) {
                fail(ProblemKind::EmptyValue, "handled: a finished purchase reloads an empty address");
                return;
            }
            const BuildSettings& hosts = BuildSettings::current();
            // Being on either host is enough, as the named pages are split between the two.
            if (!onHost(value, hosts.mainWebHost) && !onHost(value, hosts.gameHost)) {
                p.kind = ProblemKind::ForeignUrl;
                p.done =
                    "kept: a finished purchase reloads this page outside the game's hosts, where the pages "
                    "cannot reach the client";
                p.sendInstead = "Send the address of the page itself on " + hosts.mainWebHost + " or " +
                                hosts.gameHost + " (location.href), for example " + example(k) + ".";
                record(about(p));
            }
            return;
        }
        case ValueFormat::FooterButton:
            // The size test comes first, so value[0] is read only when it exists; it also refuses
            // "10" and " 1".
            if (value.size() != 1 || value[0] < '1' || value[0] > '6') {
                p.kind = ProblemKind::NoFooterButton;
                p.done = "all six footer buttons turned off";
                p.sendInstead = sendInsteadFor(k);
                record(about(p));
            }
            return;
        case ValueFormat::ProductId:
            if (value.empty()) return;
            // Asked before the product list: while a purchase runs the id does not matter, and
            // only this problem is reported.
            if (purchaseRunning()) {
                p.kind = ProblemKind::PurchaseRunning;
                p.done = "not bought: a purchase runs, and the client drops a second one";
                p.sendInstead = "Send product_id: once, and again only after the purchase ended (the page reloads).";
                record(about(p));
            } else if (shopLacks(value)) {
                fail(ProblemKind::UnknownProduct, "handled: the shop is asked and refuses the product");
            }
            return;
        // No value is wrong here, but the key has still been counted for floods and checked for
        // its session need.
        case ValueFormat::Ignored: return;
        case ValueFormat::BrowserAddress: {
            const std::string scheme = engine::urlScheme(value);
            // The same test OnOpenBrowser makes before it opens an address; the two must change
            // together or the report will not match what happened.
            if (scheme != "http" && scheme != "https")
                fail(value.empty() ? ProblemKind::EmptyValue : ProblemKind::BadValue);
            return;
        }
    }
}

void PageProblems::refusedSender(std::string_view origin, std::string_view reason) {
    // The empty key puts refused messages of all origins into one window, so one busy origin can
    // use up the reports of the others.
    if (flooding({}, {}, origin)) return;
    PageProblem p;
    p.kind = ProblemKind::RefusedSender;
    p.page = std::string(origin);
    p.done = "dropped: " + std::string(reason);
    p.sendInstead =
        "Send messages from the top frame of a page on the main web host or the game host, through "
        "QuorvelBridge.send.";
    record(std::move(p));
}

void PageProblems::record(PageProblem problem) {
    // Problems arrive with the session key still in their page and value, and are masked here. The
    // check runs before sess: is handled, so this may still be the previous session or none; that
    // is why the value of sess: is masked whole below.
    const std::string_view session = knownSession();
    const std::string page = engine::withSessionMasked(problem.page, session);
    ++total_;
    ++byKind_[std::string(problemName(problem.kind))];
    // The set takes the masked address without its query, so one page sent with different queries
    // counts once.
    pages_.insert(pageOf(page));
    engine::trace("page_problem", [&] {
        // The values of sess: and webv_uid: are secrets themselves.
        const std::string value = problem.key == "sess:" || problem.key == "webv_uid:"
                                      ? engine::maskedSecret(problem.value)
                                      : engine::withSessionMasked(problem.value, session);
        // Masking came before this cutting; the other way round a cut could leave part of a
        // session key that the mask no longer matches.
        engine::TraceFields f{{"problem", problemName(problem.kind)},
                              {"page", shownCut(page, 2 * kMaxShown)},
                              {"key", shownCut(problem.key, 40)},
                              {"value", shownCut(value)},
                              {"done", problem.done},
                              {"send_instead", problem.sendInstead}};
        // The field is left out, not sent empty, when no known key is close.
        if (!problem.nearest.empty()) f["nearest"] = problem.nearest;
        return f;
    });
}

}  // namespace pagehost
