// The page check: every page message the page host does not handle as the
// page meant becomes a page problem: a "page_problem" trace event
// (docs/trace.md) and a count the hosts sum up at the end of a run. It is
// always on and costs a lookup per message while the pages are correct.
//
// The check reads each message before the page host handles it and changes
// nothing the page host does: a problem says what was done with the message
// and what the page should send instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pagehost {

enum class ProblemKind {
    UnknownKey,       // no key matches (the nearest known key is named when close)
    NotANumber,       // a number was needed
    OutOfRange,       // a number outside the 32-bit range
    EmptyValue,       // empty where a value is needed
    BadValue,         // any other value the client cannot read
    UnknownProduct,   // a product id the shop does not list (once the shop's data is held)
    BeforeSession,    // a key that needs the session, sent before sess:
    RefusedSender,    // from a frame or origin the bridge does not take
    Flood,            // more than kFloodPerSecond messages of one key in a second
    ForeignUrl,       // url: of a page outside the configured hosts
    NoFooterButton,   // button_highlight: naming no footer button
    PurchaseRunning,  // product_id: while a purchase runs
};
inline constexpr ProblemKind kProblemKinds[] = {
    ProblemKind::UnknownKey, ProblemKind::NotANumber,     ProblemKind::OutOfRange,     ProblemKind::EmptyValue,
    ProblemKind::BadValue,   ProblemKind::UnknownProduct, ProblemKind::BeforeSession,  ProblemKind::RefusedSender,
    ProblemKind::Flood,      ProblemKind::ForeignUrl,     ProblemKind::NoFooterButton, ProblemKind::PurchaseRunning,
};

// The problem's name in the trace and the report ("unknown_key").
std::string_view problemName(ProblemKind kind);

struct PageProblem {
    ProblemKind kind = ProblemKind::BadValue;
    std::string page;         // the sending page's address, the session key masked
    std::string key;          // the key as sent (cut), with its colon when it had one
    std::string value;        // escaped and cut, the session key masked
    std::string done;         // what the client did with the message
    std::string sendInstead;  // one sentence: what the page should send
    std::string nearest;      // unknown keys: the nearest known key, when one is close
};

class PageProblems {
public:
    // A key sent more often than this in one second is a flood: one problem
    // per key and second, and no further problems of that key in that second.
    static constexpr int kFloodPerSecond = 30;
    // Values and keys are cut to this many bytes (at a character's start).
    static constexpr std::size_t kMaxShown = 120;

    // The one recorder of the process.
    static PageProblems& current();
    // Forgets everything (a new run, a new test).
    void reset();

    // Checks one page message from `page` before the page host handles it.
    void checkMessage(std::string_view message, std::string_view page);
    // A message the web view did not take (onRefused of the native view);
    // past kFloodPerSecond in a second, refused messages are not reported.
    void refusedSender(std::string_view origin, std::string_view reason);
    // Records a problem: the trace event and the counts.
    void record(PageProblem problem);

    std::uint64_t total() const { return total_; }
    const std::map<std::string, std::uint64_t>& byKind() const { return byKind_; }
    // The pages with problems: addresses without their query.
    const std::set<std::string>& pages() const { return pages_; }

    // The page an address names, for counting by page: without query and fragment.
    static std::string pageOf(std::string_view address);
    // The known key nearest to `key` (a typo, another case), or empty when none is close.
    static std::string nearestKey(std::string_view key);

private:
    bool flooding(std::string_view key, std::string_view value, std::string_view page);

    struct Window {
        double start = -1.0;
        int count = 0;
    };
    std::map<std::string, Window, std::less<>> windows_;
    std::map<std::string, std::uint64_t> byKind_;
    std::set<std::string> pages_;
    std::uint64_t total_ = 0;
};

}  // namespace pagehost
