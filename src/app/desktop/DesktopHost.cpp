#include "app/desktop/DesktopHost.h"

#include "app/desktop/ChromeFromScene.h"
#include "platform/gtk/ChromePainter.h"
#include "platform/gtk/DesktopUrlOpener.h"
#include "platform/sdl_audio/SdlAudioBackend.h"

namespace app {

DesktopHost::DesktopHost(engine::Engine& e, const Options& options, std::vector<std::string> allowedHosts)
    : engine_(e) {
    platform::gtk::DesktopWindowConfig wc;
    wc.width = options.desktop.width;
    wc.height = options.desktop.height;
    window_ = std::make_unique<platform::gtk::DesktopWindow>(e, wc);

    platform::webkitgtk::WebKitViewConfig vc;
    vc.allowedHosts = std::move(allowedHosts);
    vc.dataDir = options.dataDir;
    vc.inspector = options.desktop.inspect;
    vc.deliverNow = [w = window_.get()](const std::function<void()>& event) { return w->deliverNow(event); };
    vc.deliverEvents = [w = window_.get()] { w->deliverEventsNow(); };
    vc.alerts = options.desktop.recordAlerts ? platform::webkitgtk::AlertMode::Record
                                             : platform::webkitgtk::AlertMode::Dialog;
    auto factory = std::make_unique<platform::webkitgtk::WebKitViewFactory>(e, window_->overlay(), window_->window(), vc);
    webViews_ = factory.get();
    e.setWebViewFactory(std::move(factory));
    e.app().setUrlOpener(std::make_unique<platform::gtk::DesktopUrlOpener>());
    // Real sound; without an audio device the backend stays silent.
    e.setAudioBackend(std::make_unique<platform::SdlAudioBackend>());

    // The screen the scene sees is the window at start; the canvas scale
    // follows the window from then on.
    e.app().screen = {wc.width, wc.height};
    startScale_ = platform::gtk::canvasScale(wc.width, wc.height);
    window_->setResizeHandler([this](int w, int h) { onResize(w, h); });
    window_->setChromeSource([this](platform::gtk::ChromeModel& m) { readChrome(engine_, m); });
    window_->setPointerHandler([this](const std::string& object, platform::gtk::PointerEvent ev) {
        deliverPointer(engine_, object, ev);
    });
    onResize(wc.width, wc.height);
}

DesktopHost::~DesktopHost() {
    // The scene's web view outlives the window (the scene ends with the
    // engine): it must not call back into the window once it is gone.
    webViews_->clearDeliveryHooks();
    webViews_->setObservers(nullptr, nullptr);
    engine_.setWebViewFactory(nullptr);
}

float DesktopHost::canvasScale(const Options& options) const {
    return options.canvasScale > 0 ? options.canvasScale : static_cast<float>(startScale_);
}

void DesktopHost::show() { window_->show(); }

void DesktopHost::onResize(int width, int height) {
    const double scale = platform::gtk::canvasScale(width, height);
    applyCanvasScale(engine_, scale);
    // Margins are screen pixels of the window at start; keep the view lined
    // up with the chrome, which is drawn at the current scale.
    if (webViews_ != nullptr && startScale_ > 0) webViews_->setMarginScale(scale / startScale_);
}

}  // namespace app
