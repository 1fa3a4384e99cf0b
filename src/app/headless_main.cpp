// The headless client: runs the main scene without a window, for a time or
// driven by a scenario, writes what it does to a trace and says what it did.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "app/common/HeadlessClient.h"
#include "app/common/MainScene.h"
#include "app/common/Options.h"
#include "app/common/Scenario.h"
#include "app/common/Startup.h"
#include "app/common/TraceSummary.h"
#include "engine/HeadlessHost.h"
#include "platform/sandbox_store/SandboxStore.h"

namespace {
engine::HeadlessHost* g_host = nullptr;

// Ctrl-C ends the run after the current frame, so the settings close cleanly.
extern "C" void onInterrupt(int) {
    if (g_host != nullptr) g_host->requestStop();
}
}  // namespace

int main(int argc, char** argv) {
    app::Options options;
    if (auto code = app::parseOptions(argc, argv, options, std::cout, std::cerr)) return *code;

    app::Scenario scenario;
    std::string error;
    if (!options.scenario.empty() && !app::loadScenario(options.scenario, scenario, error)) {
        std::cerr << "quorvel-headless: " << error << "\n";
        return 2;
    }

    engine::Engine e;
    app::configureEngine(e, options);
    app::HeadlessBackends backends = app::installHeadlessBackends(e);
    app::installStore(e, options);
    app::TraceSummary summary;
    e.trace().setSink([&summary](const std::string& line) { summary.add(line); });
    if (!options.trace.empty() && !e.trace().open(options.trace.string(), &error)) {
        std::cerr << "quorvel-headless: " << error << "\n";
        return 2;
    }
    app::buildMainScene(e, {options.canvasScale, options.statusMonitor});

    app::HeadlessScenarioHost host(e, *backends.webView);
    g_host = &host.host();
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    const auto started = std::chrono::steady_clock::now();
    int status = 0;
    if (!options.scenario.empty()) {
        // The scene's first frame runs before the first step, as on a device;
        // each step then chooses its own pacing.
        host.runFrames(1, engine::Pacing::Virtual);
        if (!app::runScenario(scenario, host, std::cout, error)) {
            std::cerr << "quorvel-headless: " << error << "\n";
            status = 1;
        }
        // Page events the last steps queued get the frame that delivers them.
        if (e.hasPendingEvents()) host.runFrames(1, engine::Pacing::Virtual);
    } else if (options.frames) {
        host.host().runFrames(*options.frames, options.pacing);
    } else {
        host.host().runFor(options.seconds, options.pacing);
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    g_host = nullptr;

    const bool virtualClock = e.clock().mode() == engine::Clock::Mode::Virtual;
    std::printf("quorvel-headless: ran %llu frames%s in %.2f s of real time (%s)\n",
                static_cast<unsigned long long>(e.clock().frameCount()),
                host.host().stopRequested() ? ", stopped early," : "", elapsed,
                virtualClock ? "virtual clock, as fast as possible" : "paced in real time");
    if (virtualClock) std::printf("  game time: %.2f s on the virtual clock\n", e.clock().timeExact());
    std::printf("  platform: %s\n", std::string(engine::platformName(e.app().platform)).c_str());
    std::printf("  scene: %zu objects, %zu components\n", e.scene().objectCount(), e.scene().componentCount());
    std::printf("  settings: %s (%zu entries)\n", e.settings().backend().location().c_str(),
                e.settings().entries().size());
    if (auto* store = dynamic_cast<platform::sandbox_store::SandboxStore*>(e.store())) {
        std::printf("  store: %s (%zu owned purchases)\n", store->config().dir.string().c_str(),
                    store->ownedPurchases().size());
    } else {
        std::printf("  store: no billing on this platform\n");
    }
    std::fflush(stdout);
    summary.print(std::cout);
    if (!options.trace.empty()) std::cout << "full trace: " << options.trace.string() << "\n";
    e.trace().close();
    return status;
}
