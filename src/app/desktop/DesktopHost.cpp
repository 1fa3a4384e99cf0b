#include "app/desktop/DesktopHost.h"

#include "app/desktop/PhoneOnlyLinks.h"

#include "app/desktop/ChromeFromScene.h"
#include "app/desktop/MarkActions.h"
#include "app/desktop/PhonePages.h"
#include "core/Define.h"
#include "platform/curl/CurlLibrary.h"
#include "platform/gtk/ChromePainter.h"
#include "platform/gtk/DesktopUrlOpener.h"
#include "platform/gtk/LayerWarmUp.h"
#include "platform/sdl_audio/AlsaMessages.h"
#include "platform/sdl_audio/SdlAudioBackend.h"
#include "engine/Trace.h"

namespace app {

namespace {
// The canvas scale of the reference phone window (432 x 768): pages are
// made for its width at 100 %.
constexpr double kPageReferenceScale = 432.0 / 720.0;
// Focuses the page's first (or last) item that Tab would reach.
std::string pageFocusScript(bool last) {
    return std::string(
               "(function(last){var l=Array.prototype.filter.call(document.querySelectorAll("
               "'a[href],area[href],button,input,select,textarea,iframe,summary,[tabindex],[contenteditable]'),"
               "function(e){return e.tabIndex>=0&&!e.disabled&&e.getClientRects().length>0;});"
               "var e=l.length?l[last?l.length-1:0]:null;if(e)e.focus();})(") +
           (last ? "true" : "false") + ");";
}

}  // namespace

std::string desktopLibraryVersions() {
    auto version = [](unsigned major, unsigned minor, unsigned micro) {
        return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
    };
    return "WebKitGTK " + version(webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version()) +
           ", GTK " + version(gtk_get_major_version(), gtk_get_minor_version(), gtk_get_micro_version());
}

DesktopHost::DesktopHost(engine::Engine& e, const Options& options, std::vector<std::string> allowedHosts,
                         GtkApplication* application)
    : engine_(e), recordAlerts_(options.desktop.recordAlerts) {
    // The sound libraries open beside the start (the window, the web
    // context, the first page), not in its way.
    platform::sdl_audio::SdlAudioBackend::preload();
    platform::gtk::DesktopWindowConfig wc;
    wc.application = application;
    wc.iconFile = (e.resources().root() / "app" / "net.quorvel.Client.png").string();
    wc.width = options.desktop.width;
    wc.height = options.desktop.height;
    window_ = std::make_unique<platform::gtk::DesktopWindow>(e, wc);

    platform::webkitgtk::WebKitViewConfig vc;
    vc.allowedHosts = std::move(allowedHosts);
    vc.dataDir = options.dataDir;
    vc.inspector = options.desktop.inspect;
    // Phone pages get a phone: its user agent and touch events.
    vc.userAgent = options.desktop.userAgent.empty() ? phoneUserAgent(options.platform, Define::APP_VERSION)
                                                     : options.desktop.userAgent;
    vc.applicationName = "Quorvel";
    vc.applicationVersion = Define::APP_VERSION;
    vc.touchEmulation = touchEmulationFor(options.desktop.touch, options.platform);
    vc.loadDeadlineSeconds = options.desktop.loadDeadline;
    vc.deliverNow = [w = window_.get()](const std::function<void()>& event) { return w->deliverNow(event); };
    vc.deliverEvents = [w = window_.get()] { w->deliverEventsNow(); };
    vc.alerts =
        options.desktop.recordAlerts ? platform::webkitgtk::AlertMode::Record : platform::webkitgtk::AlertMode::Dialog;
    vc.showAlert = [w = window_.get()](const std::string& text, std::function<void()> done) {
        w->alerts().show(text, std::move(done));
    };
    auto factory =
        std::make_unique<platform::webkitgtk::WebKitViewFactory>(e, window_->overlay(), window_->window(), vc);
    webViews_ = factory.get();
    e.setWebViewFactory(std::move(factory));
    e.app().setUrlOpener(std::make_unique<PhoneOnlyLinks>(std::make_unique<platform::gtk::DesktopUrlOpener>()));
    // Real sound; without an audio device the backend stays silent, and the
    // sound library's own complaints become one line of the log.
    platform::sdl_audio::routeAlsaMessagesToLog();
    e.setAudioBackend(std::make_unique<platform::sdl_audio::SdlAudioBackend>());

    // The screen the scene sees is the game's phone-shaped screen in the
    // window at start; the canvas scale follows the window from then on.
    const int width = window_->width(), height = window_->height();
    e.app().screen = {width, height};
    startScale_ = platform::gtk::canvasScale(width, height);
    window_->setResizeHandler([this](int w, int h) { onResize(w, h); });
    purchaseLayers_ = std::make_unique<platform::gtk::PurchaseLayers>(window_->overlay());
    window_->setChromeSource([this](platform::gtk::ChromeModel& m) {
        readChrome(engine_, m, retrying_);
        applyPurchaseChrome(m);
    });
    window_->setPointerHandler([this](const std::string& object, platform::gtk::PointerEvent ev) {
        // The header's marks are the window's own: a tap explains them.
        if (isPurchaseMark(object)) {
            if (ev == platform::gtk::PointerEvent::Click)
                explainMark(engine_, object, window_->alerts(), recordAlerts_);
            return;
        }
        deliverPointer(engine_, object, ev);
    });
    window_->alerts().setSupportHandler([this] { openSupportMail(engine_); });
    window_->setFrameHandler([this] { afterFrame(); });
    // Tab from the footer into the page starts the page's Tab order afresh.
    window_->setPageFocusHandler([this](bool last) {
        if (platform::webkitgtk::WebKitView* view = webViews_ != nullptr ? webViews_->currentView() : nullptr)
            view->evaluateJs(pageFocusScript(last));
    });
    onResize(width, height);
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

void DesktopHost::show() {
    window_->show();
    // The HTTP library opens beside the first page, on a thread of its
    // own: the first shop call would otherwise open it on this thread,
    // some milliseconds of a frame while a page animates.
    platform::curl::preloadCurlLibrary();
    // The busy layer, the purchase sheet and the alerts are built once,
    // unseen, while the first page loads: their first real show then costs
    // no frame of a page that animates.
    platform::gtk::warmUpLayers(window_->width(), window_->height());
}

void DesktopHost::applyPurchaseChrome(const platform::gtk::ChromeModel& m) {
    const auto& p = m.purchase;
    const bool busyBefore = purchaseLayers_->busyShown();
    purchaseLayers_->setBusy(p.busy);
    const int footer = m.footer.panel.present ? static_cast<int>(platform::gtk::kFooterHeight * m.scale) : 0;
    purchaseLayers_->setNotice(p.notice, footer);
    if (p.alertNoteCount != alertNotesSeen_) {
        alertNotesSeen_ = p.alertNoteCount;
        window_->alerts().setNote(p.alertNoteFor, p.alertNote, p.alertNoteSupport);
    }
    if (p.chromeAlertCount != chromeAlertsSeen_) {
        chromeAlertsSeen_ = p.chromeAlertCount;
        engine::trace("alert", {{"text", p.chromeAlert}, {"chrome", true}});
        if (!recordAlerts_) window_->alerts().show(p.chromeAlert, {}, p.chromeAlertNote, p.chromeAlertSupport);
    }
    // A page alert stays above the busy layer.
    if (!busyBefore && purchaseLayers_->busyShown()) window_->alerts().raise();
}

void DesktopHost::afterFrame() {
    // The progress line shows while the page shown loads.
    const platform::webkitgtk::WebKitView* view = webViews_ != nullptr ? webViews_->currentView() : nullptr;
    // An alert holds the page's load back (its script waits for OK): no
    // line stands still behind it.
    const bool held = window_->alerts().showing();
    window_->setLoadProgress(view != nullptr && view->visible() && !held ? view->loadProgress() : -1.0);
    // The page's web view paints all of its area: the chrome under it is
    // not drawn (the window forgets the view when it goes).
    window_->setPageWidget(view != nullptr ? GTK_WIDGET(view->widget()) : nullptr);

    // After a failed load the page host hides the view until the next load;
    // the player gets a way to load the same page again in its place.
    // The panel stays while that page loads again: what the view holds
    // meanwhile is the page before the failure (or nothing), not the one
    // asked for.
    const std::string address = hiddenPageAddress(engine_);
    const bool loading = view != nullptr && view->loadProgress() >= 0;
    // The progress line moves with the load, and the retry's wait counts
    // frames.
    if (loading || retrying_) engine_.wantFrames();
    if (retrying_ && address.empty()) {
        if (loading) retrySeenLoading_ = true;
        // The load ended (or never started within a second).
        if (!loading && (retrySeenLoading_ || ++retryFrames_ > 60)) retrying_ = false;
    }
    if (address.empty() && !retrying_) {
        window_->hideFailurePanel();
        return;
    }
    window_->showFailurePanel("接続できませんでした", "再読み込み", [this] {
        const std::string again = hiddenPageAddress(engine_);
        if (again.empty()) return;
        retrying_ = true;
        retrySeenLoading_ = false;
        retryFrames_ = 0;
        engine::trace("chrome", {{"piece", "retry"}});
        loadPageAgain(engine_, again);
    });
}

void DesktopHost::onResize(int width, int height) {
    const double scale = platform::gtk::canvasScale(width, height);
    applyCanvasScale(engine_, scale);
    // Margins are screen pixels of the window at start; keep the view lined
    // up with the chrome, which is drawn at the current scale.
    if (webViews_ != nullptr && startScale_ > 0) webViews_->setMarginScale(scale / startScale_);
    // The pages grow with the chrome: at the reference phone's scale they
    // show at 100 %, so a page is as many CSS pixels wide at every size.
    const double zoom = scale / kPageReferenceScale;
    if (webViews_ != nullptr) webViews_->setPageZoom(zoom);
    const platform::gtk::ScreenRect r = window_->screenRect();
    engine::TraceFields layout = {{"window", {window_->windowWidth(), window_->windowHeight()}},
                                  {"screen", {r.x, r.y, width, height}},
                                  {"scale", scale},
                                  {"page_zoom", zoom}};
    if (layout != lastLayout_) engine::trace("window_layout", layout);
    lastLayout_ = std::move(layout);
}

}  // namespace app
