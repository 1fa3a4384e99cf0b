// The desktop host's part of --report: the report is fed the trace lines,
// and after each snapshot step and each alert a screenshot of the window is
// taken and shown in the report's timeline. The engine's frames are held
// from the event until the shot is taken (a moment later, once the window
// has drawn it), so the picture shows the event's frame, not a later one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/common/RunReport.h"
#include "engine/Engine.h"
#include "platform/gtk/DesktopWindow.h"

namespace app {

class ReportShots {
public:
    ReportShots(engine::Engine& e, platform::gtk::DesktopWindow& window, RunReport& report);
    ~ReportShots();
    ReportShots(const ReportShots&) = delete;
    ReportShots& operator=(const ReportShots&) = delete;

    // Takes the screenshots still waiting (before the report is written).
    void flush();

private:
    void see(const std::string& line);
    static int onTimer(void* self);

    engine::Engine& engine_;
    platform::gtk::DesktopWindow& window_;
    RunReport& report_;
    struct Waiting {
        std::string why;
        std::uint64_t frame = 0;  // the frame of the event it is taken for
    };
    std::vector<Waiting> waiting_;
    unsigned timer_ = 0;
};

}  // namespace app
