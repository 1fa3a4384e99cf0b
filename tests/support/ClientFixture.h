// Test support: an engine with the headless backends and a small resource
// folder (the twelve footer icons, ten music and five effect clips as empty
// files), optionally with the full main scene built and started.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/common/HeadlessClient.h"
#include "app/common/MainScene.h"
#include "engine/Engine.h"
#include "engine/HeadlessHost.h"
#include "engine/Log.h"
#include "support/TraceCopy.h"

namespace testsupport {

// A fresh resource folder under the test's temporary directory.
inline std::filesystem::path makeResources(const std::string& tag) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("quorvel-test-" + tag + "-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "Images");
    fs::create_directories(root / "Audio");
    for (const char* name : {"mypage", "quest", "character", "guild", "shop", "other"}) {
        std::ofstream(root / "Images" / (std::string("icon_") + name + "_on.png")) << "png";
        std::ofstream(root / "Images" / (std::string("icon_") + name + "_off.png")) << "png";
    }
    for (int i = 1; i <= 10; ++i) std::ofstream(root / "Audio" / ("bgm" + std::to_string(i) + ".wav")) << "wav";
    for (int i = 1; i <= 5; ++i) std::ofstream(root / "Audio" / ("se" + std::to_string(i) + ".ogg")) << "ogg";
    return root;
}

// An engine with headless backends, a resource folder and a trace sink that
// keeps every line; buildScene() adds and starts the main scene.
class ClientTest : public ::testing::Test {
protected:
    ClientTest() {
        engine.log().setStderr(false);
        backends = app::installHeadlessBackends(engine);
        resources = makeResources(::testing::UnitTest::GetInstance()->current_test_info()->name());
        engine.resources().setRoot(resources);
        engine.trace().setSink([this](const std::string& line) { traceLines.push_back(line); });
        host = std::make_unique<app::HeadlessScenarioHost>(engine, *backends.webView);
    }
    ~ClientTest() override {
        copyTraceLines(traceLines);
        std::filesystem::remove_all(resources);
    }

    // Builds the main scene and runs its first frame.
    void buildScene(app::MainSceneOptions options = {1.0f}) {
        app::buildMainScene(engine, options);
        frames(1);
    }
    void frames(std::uint64_t n) { host->runFrames(n, engine::Pacing::Virtual); }
    // Delivers a page message and runs the frame after it.
    void message(const std::string& text) {
        backends.webView->deliverMessage(text);
        frames(1);
    }
    const platform::headless::WebViewRecord& view() const { return backends.webView->record(); }

    // Trace lines of one event kind.
    std::vector<std::string> traced(const std::string& event) const {
        std::vector<std::string> out;
        const std::string needle = "\"event\":\"" + event + "\"";
        for (const auto& l : traceLines)
            if (l.find(needle) != std::string::npos) out.push_back(l);
        return out;
    }

    engine::Engine engine;
    engine::LogCapture log;
    app::HeadlessBackends backends;
    std::filesystem::path resources;
    std::vector<std::string> traceLines;
    std::unique_ptr<app::HeadlessScenarioHost> host;
};

}  // namespace testsupport
