// A report of a run an operator can open in a browser: one self-contained
// HTML page (index.html, inline style and script, no network) in a folder,
// with the window's screenshots beside it in shots/. It is built from the
// trace lines alone, so it shows what the trace shows: one row per purchase
// (its store steps, each registration and its answer, its outcome), a
// timeline by frame (page loads, page messages, shop calls with status and
// duration, store events, alerts, the chrome's own events, log lines),
// filterable by kind, each snapshot as a table, and a summary at the top.
//
// The page is built as the lines come: timeline rows and snapshots go to
// files beside the page at once, so a long run costs no memory for them;
// past kTimelineRows rows the busy kinds (page messages, chrome, transfers,
// settings, scripts, sound, log lines) are left out of the timeline, with a
// note of how many of each (the summary counts them all, the trace holds them).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace app {

class RunReport {
public:
    static constexpr std::uint64_t kTimelineRows = 50000;

    // The kind under which a trace event is listed and filtered.
    static std::string_view kindOf(std::string_view event, const nlohmann::ordered_json& line);

    RunReport() = default;
    ~RunReport();
    RunReport(const RunReport&) = delete;
    RunReport& operator=(const RunReport&) = delete;

    // Makes the folder; false with the reason.
    bool open(const std::filesystem::path& dir, std::string& error);
    const std::filesystem::path& dir() const { return dir_; }

    // One trace line, as the trace writes it (the frame first, then the event).
    void addLine(const std::string& line);
    // Where the next screenshot goes, for a shot taken because of `why`.
    std::filesystem::path nextShotFile();
    // A screenshot saved at `file` (from nextShotFile), showing the window
    // at `frame`, shown in the timeline where it was taken.
    void addShot(std::uint64_t frame, const std::string& why, const std::filesystem::path& file);

    // Writes index.html; false with the reason.
    bool write(std::string& error);
    std::filesystem::path page() const { return dir_ / "index.html"; }

    struct Summary {
        std::uint64_t frames = 0;
        std::uint64_t pageLoads = 0;
        std::map<std::string, std::uint64_t> messagesByKey;
        std::uint64_t purchasesStarted = 0, purchasesRegistered = 0, purchasesFailed = 0;
        std::uint64_t paymentsLater = 0;  // purchases the store holds as pending (the player pays later)
        std::uint64_t alerts = 0, errors = 0, screenshots = 0;
    };
    const Summary& summary() const { return summary_; }

    // One purchase as the trace shows it: started by a store purchase of this
    // run, or a stored or found receipt registered in it.
    struct Attempt {
        std::uint64_t frame = 0;
        std::string status;  // the shop call's status word
        std::optional<std::int64_t> code;
        std::string answer;  // the first bytes of a failed or refused answer
    };
    struct Purchase {
        std::string productId, orderId, token;  // the token as the trace shows it (masked)
        std::uint64_t started = 0;
        bool earlier = false;            // a receipt from before this run (or found by a recovery)
        std::vector<std::string> steps;  // "frame 12: store screen approve"
        std::vector<Attempt> attempts;
        enum class Outcome { Open, Credited, Refused, StoreFailed } outcome = Outcome::Open;
        std::string outcomeText;
    };
    const std::vector<Purchase>& purchases() const { return purchases_; }

    // One row of the report, as the sections read it.
    struct Row {
        std::uint64_t frame = 0;
        std::string kind;
        std::string event;
        nlohmann::ordered_json fields;  // the line without frame and event, secrets masked
        std::string shot;               // screenshots: the file under the folder
        int snapshot = -1;              // snapshots: their number
    };

private:
    void count(const Row& row);
    void follow(const Row& row);
    void writeRow(const Row& row);
    void writeSnapshot(const Row& row);
    std::string purchasesSection() const;

    std::filesystem::path dir_;
    std::ofstream timeline_, snapshotsOut_;
    // The rows the sections at the top read: all but the busy kinds.
    std::vector<Row> rows_;
    std::map<std::string, std::uint64_t> perKind_;  // rows in the timeline
    std::map<std::string, std::uint64_t> leftOut_;  // rows left out of it
    std::uint64_t timelineRows_ = 0, events_ = 0;
    Summary summary_;
    std::vector<Purchase> purchases_;
    std::optional<std::size_t> storePurchase_;  // the purchase the store is on
    std::optional<std::size_t> registering_;    // the purchase whose buy call runs
    bool recoveryRegisters_ = false;
    int snapshots_ = 0;
    int shotFiles_ = 0;
    // The frame of the running shop transfer, for durations, and what the
    // last failed one answered.
    std::optional<std::uint64_t> shopStarted_;
    std::string shopAnswer_;
};

}  // namespace app
