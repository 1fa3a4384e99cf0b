#include "app/desktop/ReportShots.h"

#include <glib.h>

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
}

void ReportShots::see(const std::string& line) {
    report_.addLine(line);
    std::string why;
    if (line.find("\"event\":\"snapshot\"") != std::string::npos)
        why = "snapshot";
    else if (line.find("\"event\":\"alert\"") != std::string::npos)
        why = "alert";
    if (why.empty()) return;
    waiting_.push_back(why);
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
    const std::vector<std::string> waiting = std::move(waiting_);
    waiting_.clear();
    for (const auto& why : waiting) {
        if (window_.closed()) return;
        const auto file = report_.nextShotFile();
        std::string error;
        if (window_.saveScreenshot(file.string(), error))
            report_.addShot(engine_.clock().frameCount(), why, file);
        else
            engine::logError("report: no screenshot for the " + why + ": " + error);
    }
}

}  // namespace app
