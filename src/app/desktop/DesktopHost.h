// The desktop host: the GTK window, the WebKitGTK web views, the desktop's
// link handler and the native chrome, installed in an engine before the
// main scene is built.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/common/Options.h"
#include "engine/Engine.h"
#include "engine/Trace.h"
#include "platform/gtk/DesktopWindow.h"
#include "platform/gtk/PurchaseLayers.h"
#include "platform/webkitgtk/WebKitView.h"

namespace app {

// The versions of WebKitGTK and GTK the client runs on (the libraries
// loaded, not the ones it was built with).
std::string desktopLibraryVersions();

class DesktopHost {
public:
    // `allowedHosts`: the main web host and the game host, whose pages alone
    // may use the bridge.
    // The window belongs to `application` when one is given.
    DesktopHost(engine::Engine& e, const Options& options, std::vector<std::string> allowedHosts,
                GtkApplication* application = nullptr);
    ~DesktopHost();
    DesktopHost(const DesktopHost&) = delete;
    DesktopHost& operator=(const DesktopHost&) = delete;

    // The canvas scale the main scene starts with: --canvas-scale, else the
    // one that fits the window.
    float canvasScale(const Options& options) const;

    // Shows the window; the engine's frames start on the main loop's frame timer.
    void show();

    platform::gtk::DesktopWindow& window() { return *window_; }
    platform::webkitgtk::WebKitViewFactory& webViews() { return *webViews_; }
    bool recordAlerts() const { return recordAlerts_; }

private:
    void onResize(int width, int height);
    void afterFrame();
    // The purchase chrome over the page, from the chrome just read.
    void applyPurchaseChrome(const platform::gtk::ChromeModel& m);

    engine::Engine& engine_;
    std::unique_ptr<platform::gtk::DesktopWindow> window_;
    platform::webkitgtk::WebKitViewFactory* webViews_ = nullptr;  // owned by the engine
    double startScale_ = 0;
    engine::TraceFields lastLayout_;
    std::unique_ptr<platform::gtk::PurchaseLayers> purchaseLayers_;
    std::uint64_t alertNotesSeen_ = 0;
    std::uint64_t chromeAlertsSeen_ = 0;
    bool recordAlerts_ = false;  // alerts are traced, not shown
    // The failed page loads again from the retry button.
    bool retrying_ = false;
    bool retrySeenLoading_ = false;
    int retryFrames_ = 0;
};

}  // namespace app
