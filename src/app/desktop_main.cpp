// The desktop client: the main scene in a GTK window with the game's pages
// in a WebKitGTK web view and the native chrome around it.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <iostream>

#include "app/common/MainScene.h"
#include "app/common/Options.h"
#include "app/common/Startup.h"
#include "app/desktop/DesktopHost.h"

namespace {

app::DesktopHost* g_host = nullptr;

// Ctrl-C and SIGTERM close the window like its close button, so the
// settings and the web data are written out cleanly.
gboolean onTerminate(gpointer) {
    if (g_host != nullptr) g_host->window().quit();
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    app::Options options;
    options.desktop.enabled = true;
    if (auto code = app::parseOptions(argc, argv, options, std::cout, std::cerr)) return *code;

    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr,
                     "quorvel: cannot open a display (DISPLAY or WAYLAND_DISPLAY). Run it on a desktop, or under a "
                     "virtual display: xvfb-run -a quorvel --screenshot shot.png\n");
        return 1;
    }

    engine::Engine e;
    app::configureEngine(e, options);
    app::DesktopHost host(e, options, {options.build.mainWebHost, options.build.gameHost});
    g_host = &host;
    g_unix_signal_add(SIGINT, onTerminate, nullptr);
    g_unix_signal_add(SIGTERM, onTerminate, nullptr);

    app::buildMainScene(e, {host.canvasScale(options)});
    host.show();

    int status = 0;
    if (!options.desktop.screenshot.empty()) {
        host.window().runFor(options.desktop.screenshotAfter);
        std::string error;
        if (host.window().saveScreenshot(options.desktop.screenshot, error)) {
            std::printf("quorvel: screenshot saved to %s\n", options.desktop.screenshot.c_str());
        } else {
            std::fprintf(stderr, "quorvel: cannot save the screenshot %s: %s\n", options.desktop.screenshot.c_str(),
                         error.c_str());
            status = 1;
        }
    } else {
        host.window().run();
    }
    g_host = nullptr;
    e.settings().save();
    return status;
}
