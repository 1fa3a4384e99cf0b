// The headless client: runs the main scene without a window and says what
// it did.
#include <csignal>
#include <cstdio>
#include <iostream>

#include "app/common/MainScene.h"
#include "app/common/Options.h"
#include "app/common/Startup.h"
#include "engine/HeadlessHost.h"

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

    engine::Engine e;
    app::configureEngine(e, options);
    app::buildMainScene(e);

    engine::HeadlessHost host(e);
    g_host = &host;
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    const auto started = std::chrono::steady_clock::now();
    if (options.frames) {
        host.runFrames(*options.frames, options.pacing);
    } else {
        host.runFor(options.seconds, options.pacing);
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    g_host = nullptr;

    const bool virtualClock = options.pacing == engine::Pacing::Virtual;
    std::printf("quorvel-headless: ran %llu frames%s in %.2f s of real time (%s)\n",
                static_cast<unsigned long long>(e.clock().frameCount()), host.stopRequested() ? ", stopped early," : "",
                elapsed,
                virtualClock ? "virtual clock, as fast as possible" : "paced in real time");
    if (virtualClock) std::printf("  game time: %.2f s on the virtual clock\n", e.clock().timeExact());
    std::printf("  platform: %s\n", std::string(engine::platformName(e.app().platform)).c_str());
    std::printf("  scene: %zu objects, %zu components\n", e.scene().objectCount(), e.scene().componentCount());
    std::printf("  settings: %s (%zu entries)\n", e.settings().backend().location().c_str(), e.settings().entries().size());
    return 0;
}
