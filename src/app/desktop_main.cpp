// The desktop client: the main scene in a GTK window with the game's pages
// in a WebKitGTK web view and the native chrome around it. With a scenario
// it plays the steps against the real window and exits; with --screenshot
// it saves the window as a PNG and exits.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <iostream>

#include "app/common/MainScene.h"
#include "app/common/Options.h"
#include "app/common/PageCheck.h"
#include "app/common/RunReport.h"
#include "app/common/Scenario.h"
#include "app/common/Startup.h"
#include "app/common/TraceSummary.h"
#include "app/desktop/DesktopHost.h"
#include "app/desktop/DesktopPurchaseScreen.h"
#include "app/desktop/DesktopScenarioHost.h"
#include "app/desktop/ReportShots.h"
#include "app/desktop/SingleInstance.h"
#include "engine/DataDir.h"
#include "engine/Log.h"

namespace {

app::DesktopHost* g_host = nullptr;

// Ctrl-C and SIGTERM end the run like the window's close button, so the
// settings and the web data are written out cleanly.
gboolean onTerminate(gpointer) {
    if (g_host != nullptr) g_host->window().requestClose();
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    // A write past a file-size limit (ulimit -f) fails with EFBIG and is
    // handled like a full disk, instead of ending the client without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    app::Options options;
    options.desktop.enabled = true;
    // The window stays until it is closed, unless --seconds or --frames say
    // how long to run.
    options.seconds = 0;
    options.versionDetails = app::desktopLibraryVersions();
    if (auto code = app::parseOptions(argc, argv, options, std::cout, std::cerr)) return *code;

    app::Scenario scenario;
    std::string error;
    if (!options.scenario.empty() && !app::loadScenario(options.scenario, scenario, error)) {
        std::cerr << "quorvel: " << error << "\n";
        return 2;
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::cerr << "quorvel: cannot open a display (DISPLAY or WAYLAND_DISPLAY is not set or not reachable).\n"
                     "  Run it on a desktop, or under a virtual display, e.g.\n"
                     "  xvfb-run -a quorvel --screenshot shot.png\n";
        return 1;
    }
    // One client per data folder: a second start raises the first one's
    // window and ends before it touches the folder.
    app::SingleInstance instance(app::applicationIdFor(options.dataDir, engine::defaultDataDir()), [] {
        if (g_host != nullptr) g_host->window().raise();
    });
    if (instance.anotherRuns()) {
        instance.raiseTheOther();
        std::cout << "quorvel: already running with the data folder " << options.dataDir.string()
                  << "; its window was brought to the front\n";
        return 0;
    }
    g_set_application_name("Quorvel");
    // The window's class (WM_CLASS "quorvel", "Quorvel") whatever the program
    // file is called: the desktop entry's StartupWMClass names it.
    gdk_set_program_class("Quorvel");

    // Declared first, so it outlives the engine that reports to it.
    app::TraceSummary summary;
    app::RunReport report;
    if (!options.report.empty() && !report.open(options.report, error)) {
        std::cerr << "quorvel: " << error << "\n";
        return 2;
    }
    app::startPageCheck();
    engine::Engine e;
    app::configureEngine(e, options);
    if (!options.quiet && !options.desktop.verbose) {
        // The terminal shows errors only; information lines still go to the
        // trace, and to stderr with --verbose.
        e.log().setStderr(false);
        e.log().addSink([](engine::LogLevel level, std::string_view text) {
            if (level == engine::LogLevel::Error)
                std::fprintf(stderr, "[error] %.*s\n", static_cast<int>(text.size()), text.data());
        });
    }
    // The report sees the same lines as the trace file, from the first on.
    if (!options.report.empty()) e.trace().setSink([&report](const std::string& line) { report.addLine(line); });
    if (!options.trace.empty()) {
        e.trace().setObserver(&summary);
        if (!e.trace().open(options.trace.string(), &error)) {
            std::cerr << "quorvel: " << error << "\n";
            return 2;
        }
    }
    // The lines of the start (settings) before the trace was open.
    e.log().traceHeldLines();
    app::DesktopHost host(e, options, {options.build.mainWebHost, options.build.gameHost}, instance.application());
    app::installStore(e, options, app::makeDesktopPurchaseScreen(host.window(), options.desktop.payLaterSeconds));
    std::unique_ptr<app::ReportShots> shots;
    if (!options.report.empty()) shots = std::make_unique<app::ReportShots>(e, host.window(), report);
    g_host = &host;
    g_unix_signal_add(SIGINT, onTerminate, nullptr);
    g_unix_signal_add(SIGTERM, onTerminate, nullptr);

    app::buildMainScene(e, {host.canvasScale(options), options.statusMonitor});
    host.show();

    int status = 0;
    if (!options.scenario.empty()) {
        app::DesktopScenarioHost scenarioHost(e, host);
        // The scene's first frame has run before the first step, as on a
        // device: the window ran it as it showed.
        if (!app::runScenario(scenario, scenarioHost, std::cout, error)) {
            std::cerr << "quorvel: " << error << "\n";
            status = 1;
        }
        if (e.hasPendingEvents()) scenarioHost.runFrames(1, engine::Pacing::Real);
    } else if (options.frames) {
        // Counted from the start: the first frame ran as the window showed.
        const std::uint64_t ran = host.window().framesRun();
        if (*options.frames > ran) host.window().runFrames(*options.frames - ran, 1e9);
    } else if (options.seconds > 0) {
        host.window().runFor(options.seconds);
    } else if (!options.desktop.screenshot.empty()) {
        host.window().runFor(options.desktop.screenshotAfter);
    } else {
        host.window().run();
    }

    if (!options.desktop.screenshot.empty() && !host.window().closed()) {
        if (host.window().saveScreenshot(options.desktop.screenshot, error)) {
            std::cout << "quorvel: screenshot of the window saved to " << options.desktop.screenshot << "\n";
        } else {
            std::cerr << "quorvel: cannot save the screenshot " << options.desktop.screenshot << ": " << error << "\n";
            status = 1;
        }
    }
    if (shots) shots->flush();
    g_host = nullptr;
    e.settings().save();
    if (!options.trace.empty()) {
        std::cout.flush();
        summary.print(std::cout);
        e.trace().close();
    }
    // The report is written also when the trace file was cut: it holds the
    // error line that says so.
    if (shots) {
        shots.reset();
        if (report.write(error)) {
            std::cout << "report: " << report.page().string() << "\n";
        } else {
            std::cerr << "quorvel: " << error << "\n";
            if (status == 0) status = 1;
        }
    }
    status = app::finishPageCheck(options, "quorvel", std::cerr, status);
    if (!options.trace.empty()) {
        // A trace cut by a write error was said so on its own error line.
        if (e.trace().writeFailed()) return status != 0 ? status : 1;
        std::cout << "full trace: " << options.trace.string() << "\n";
    }
    return status;
}
