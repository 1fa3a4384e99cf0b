// A report of a run an operator can open in a browser: one self-contained
// HTML page (index.html, inline style and script, no network) in a folder,
// with the window's screenshots beside it in shots/. It is built from the
// trace lines alone, so it shows what the trace shows: a timeline by frame
// (page loads, page messages, shop calls with status and duration, store
// events, alerts, the chrome's own events, log lines), filterable by kind,
// each snapshot as a table, and a summary at the top.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace app {

class RunReport {
public:
    // The kind under which a trace event is listed and filtered.
    static std::string_view kindOf(std::string_view event, const nlohmann::ordered_json& line);

    // Makes the folder; false with the reason.
    bool open(const std::filesystem::path& dir, std::string& error);
    const std::filesystem::path& dir() const { return dir_; }

    // One trace line, as the trace writes it (the frame first, then the event).
    void addLine(const std::string& line);
    // Where the next screenshot goes, for a shot taken because of `why`.
    std::filesystem::path nextShotFile();
    // A screenshot saved at `file` (from nextShotFile), shown in the
    // timeline where it was taken.
    void addShot(std::uint64_t frame, const std::string& why, const std::filesystem::path& file);

    // Writes index.html; false with the reason.
    bool write(std::string& error) const;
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

private:
    struct Row {
        std::uint64_t frame = 0;
        std::string kind;
        std::string event;
        nlohmann::ordered_json fields;  // the line without frame and event, secrets masked
        std::string shot;               // screenshots: the file under the folder
        int snapshot = -1;              // snapshots: their number
    };
    void count(const Row& row);

    std::filesystem::path dir_;
    std::vector<Row> rows_;
    Summary summary_;
    int snapshots_ = 0;
    int shotFiles_ = 0;
    // The frame of each running shop transfer by address, for durations.
    std::map<std::string, std::uint64_t> shopStarted_;
};

}  // namespace app
