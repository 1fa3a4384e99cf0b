// The headless client: runs the main scene without a window, for a time or
// driven by a scenario, writes what it does to a trace and says what it did.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/common/HeadlessClient.h"
#include "app/common/MainScene.h"
#include "app/common/Options.h"
#include "app/common/PageCheck.h"
#include "app/common/RunReport.h"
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

// The crash moment of --kill-after: the trace line has been written and
// flushed to the trace file when the sink sees it, so the trace ends with the
// line of the moment; nothing after it runs (no frame end, no settings close).
class KillAfter {
public:
    KillAfter(std::vector<std::string> texts, std::uint64_t count) : texts_(std::move(texts)), left_(count) {}
    bool active() const { return !texts_.empty(); }
    void see(const std::string& line) {
        if (texts_.empty()) return;
        for (const auto& t : texts_)
            if (line.find(t) == std::string::npos) return;
        if (--left_ == 0) std::raise(SIGKILL);
    }

private:
    std::vector<std::string> texts_;
    std::uint64_t left_;
};
}  // namespace

int main(int argc, char** argv) {
    // A write past a file-size limit (ulimit -f) fails with EFBIG and is
    // handled like a full disk, instead of ending the client without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    app::Options options;
    if (auto code = app::parseOptions(argc, argv, options, std::cout, std::cerr)) return *code;

    app::Scenario scenario;
    std::string error;
    if (!options.scenario.empty() && !app::loadScenario(options.scenario, scenario, error)) {
        std::cerr << "quorvel-headless: " << error << "\n";
        return 2;
    }

    // Declared first, so they outlive the engine that reports to them.
    app::TraceSummary summary;
    app::RunReport report;
    if (!options.report.empty() && !report.open(options.report, error)) {
        std::cerr << "quorvel-headless: " << error << "\n";
        return 2;
    }
    KillAfter killAfter(options.killAfter, options.killAfterCount);
    app::startPageCheck();
    engine::Engine e;
    app::configureEngine(e, options);
    app::HeadlessBackends backends = app::installHeadlessBackends(e);
    app::installStore(e, options);
    e.trace().setObserver(&summary);
    // The crash moment is named by a trace line, so lines are made for it.
    // So is the report, which is built from the lines.
    if (killAfter.active() || !options.report.empty()) {
        const bool reporting = !options.report.empty();
        e.trace().setSink([&killAfter, &report, reporting](const std::string& line) {
            if (reporting) report.addLine(line);
            killAfter.see(line);
        });
    }
    if (!options.trace.empty() && !e.trace().open(options.trace.string(), &error)) {
        std::cerr << "quorvel-headless: " << error << "\n";
        return 2;
    }
    // The lines of the start (settings, store) before the trace was open.
    e.log().traceHeldLines();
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
    e.trace().close();
    // The report is written also when the trace file was cut: it holds the
    // error line that says so.
    if (!options.report.empty()) {
        if (report.write(error)) {
            std::cout << "report: " << report.page().string() << "\n";
        } else {
            std::cerr << "quorvel-headless: " << error << "\n";
            if (status == 0) status = 1;
        }
    }
    status = app::finishPageCheck(options, "quorvel-headless", std::cerr, status);
    // A trace cut by a write error was said so on its own error line.
    if (e.trace().writeFailed()) return status != 0 ? status : 1;
    if (!options.trace.empty()) std::cout << "full trace: " << options.trace.string() << "\n";
    return status;
}
