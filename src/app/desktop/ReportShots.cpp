#include "app/desktop/ReportShots.h"

#include <glib.h>

#include <cstdlib>

#include "engine/Log.h"

namespace app {

namespace {
// Long enough for the window to draw an alert that just opened.
constexpr unsigned kShotDelayMs = 250;
}  // namespace

ReportShots::ReportShots(engine::Engine& e, platform::gtk::DesktopWindow& window, RunReport& report)
    : engine_(e), window_(window), report_(report) {
    engine_.trace().setSink([this](const std::string& line) { see(line); });
}

ReportShots::~ReportShots() {
    engine_.trace().setSink(nullptr);
    if (timer_ != 0) g_source_remove(timer_);
    window_.holdFrames(false);
}

void ReportShots::see(const std::string& line) {
    report_.addLine(line);
    std::string why;
    if (line.find("\"event\":\"snapshot\"") != std::string::npos)
        why = "snapshot";
    else if (line.find("\"event\":\"alert\"") != std::string::npos)
        why = "alert";
    if (why.empty()) return;
    std::uint64_t frame = engine_.clock().frameCount();
    if (const auto at = line.find("\"frame\":"); at != std::string::npos)
        frame = std::strtoull(line.c_str() + at + 8, nullptr, 10);
    waiting_.push_back({why, frame});
    // No later frame runs before the shot (the one under way ends first).
    window_.holdFrames(true);
    // Taken from the main loop between frames: a screenshot lets pending
    // drawing happen first, which must not run inside a frame.
    if (timer_ == 0) timer_ = g_timeout_add(kShotDelayMs, reinterpret_cast<GSourceFunc>(&ReportShots::onTimer), this);
}

int ReportShots::onTimer(void* self) {
    auto* shots = static_cast<ReportShots*>(self);
    shots->timer_ = 0;
    shots->flush();
    return G_SOURCE_REMOVE;
}

void ReportShots::flush() {
    if (timer_ != 0) {
        g_source_remove(timer_);
        timer_ = 0;
    }
    const std::vector<Waiting> waiting = std::move(waiting_);
    waiting_.clear();
    for (const auto& [why, frame] : waiting) {
        if (window_.closed()) break;
        const auto file = report_.nextShotFile();
        std::string error;
        if (window_.saveScreenshot(file.string(), error))
            report_.addShot(frame, why, file);
        else
            engine::logError("report: no screenshot for the " + why + ": " + error);
    }
    window_.holdFrames(false);
}

}  // namespace app
