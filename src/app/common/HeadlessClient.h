// The headless host's pieces: its backends (scripted web view, audio
// recorder) and the scenario host over them.
#pragma once

#include "app/common/Scenario.h"
#include "engine/Engine.h"
#include "engine/HeadlessHost.h"
#include "platform/headless/RecordingAudioBackend.h"
#include "platform/headless/ScriptedWebView.h"

namespace app {

struct HeadlessBackends {
    platform::headless::ScriptedWebViewFactory* webView = nullptr;  // owned by the engine
    platform::headless::RecordingAudioBackend* audio = nullptr;     // owned by the engine
};

// Installs the scripted web view and the audio recorder into `e`.
HeadlessBackends installHeadlessBackends(engine::Engine& e);

class HeadlessScenarioHost : public ScenarioHost {
public:
    HeadlessScenarioHost(engine::Engine& e, platform::headless::ScriptedWebViewFactory& webView)
        : engine_(e), host_(e), webView_(webView) {}

    engine::Engine& engine() override { return engine_; }
    void runFrames(std::uint64_t frames, engine::Pacing pacing) override { host_.runFrames(frames, pacing); }
    void runFor(double seconds, engine::Pacing pacing) override { host_.runFor(seconds, pacing); }
    void pageMessage(const std::string& text) override { webView_.deliverMessage(text); }
    void loadError(const std::string& errorNumber) override { webView_.deliverLoadError(errorNumber); }
    bool stopRequested() const override { return host_.stopRequested(); }

    engine::HeadlessHost& host() { return host_; }

private:
    engine::Engine& engine_;
    engine::HeadlessHost host_;
    platform::headless::ScriptedWebViewFactory& webView_;
};

}  // namespace app
