// Runs scenarios against the desktop host: frames are the window's real
// frames, page messages and load failures go to the real web view as if
// its page had produced them, keys and pointer actions reach the scene as
// the window's input does.
#pragma once

#include "app/common/Scenario.h"
#include "app/desktop/DesktopHost.h"

namespace app {

class DesktopScenarioHost : public ScenarioHost {
public:
    DesktopScenarioHost(engine::Engine& e, DesktopHost& host) : engine_(e), host_(host) {}

    engine::Engine& engine() override { return engine_; }
    // The window paces frames in real time whatever the step asks.
    void runFrames(std::uint64_t frames, engine::Pacing pacing) override;
    void runFor(double seconds, engine::Pacing pacing) override;
    void pageMessage(const std::string& text) override;
    void loadError(const std::string& errorNumber) override;
    // "RetryButton" is the window's own button on the failure panel; other
    // names are scene objects.
    bool pointer(const std::string& objectName, engine::PointerAction action) override;
    bool stopRequested() const override;
    // The window's next frame runs at once, at the full rate.
    void acted() override;

private:
    engine::Engine& engine_;
    DesktopHost& host_;
};

}  // namespace app
