// The native web view on WebKitGTK 4.1, behind engine::NativeWebView.
//
// - The page bridge: a user script at document start gives every page (its
//   top frame) `QuorvelBridge.send(text)`, which posts `text` to a script
//   message handler with a token made for this view, so frames of other
//   sites inside a page, which see the handler but not the token, are not
//   heard. Only pages whose committed address has an allowed origin
//   (scheme, host and port of the configured main web host and game host)
//   are heard; a message from any other page is dropped with one log line.
//   A message is read with its length: a NUL inside it is kept.
// - Page messages and load failures reach the page host one at a time,
//   between frames, on the main thread, in the order the page sent them:
//   handed over at once when the host says nothing is queued and no frame
//   or other delivery is under way, else posted to the engine (Engine::post).
// - Load failures are mapped to negative error numbers (LoadErrors.h).
// - Page alerts are recorded in the trace and shown as a dialog of the
//   window (or, when recording only, closed at once so the page goes on).
// - Cookies, web storage and caches live under the client's data folder.
// - Phone pages on a desktop: the page shown has the keyboard focus while
//   the window has it (it gets blur and focus events as the window loses
//   and regains it); mouse taps and drags can also reach it as touch events
//   (touch emulation); `devicePixelRatio` is the page zoom times the
//   display's scale, so a canvas can draw at the pixels it is shown at; and
//   the pages can be sent a user agent of the host's choosing.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/WebView.h"

namespace engine {
class Engine;
}

namespace platform::webkitgtk {

enum class AlertMode {
    Dialog,  // a message dialog of the window; the page waits for its OK
    Record,  // traced and closed at once (tests, unattended runs)
};

struct WebKitViewConfig {
    // Hosts whose pages may use the bridge ("http://127.0.0.1:8180", ...).
    std::vector<std::string> allowedHosts;
    // Cookies, web storage and caches go below this folder; empty keeps
    // them in memory for the run only.
    std::filesystem::path dataDir;
    bool inspector = false;
    AlertMode alerts = AlertMode::Dialog;
    // Shows a page alert's text in the window and calls `done` once when it
    // is closed (the page's script waits until then). Unset, a message
    // dialog of the window shows it.
    std::function<void(const std::string& text, std::function<void()> done)> showAlert;
    // Runs `event` at once and returns true when the host may deliver it
    // now (between frames, outside another delivery, nothing queued before
    // it); false, and the view posts it to the engine. Unset, every event
    // is posted.
    std::function<bool(const std::function<void()>& event)> deliverNow;
    // Called after the view posted an event to the engine from one of its
    // signals; the host may deliver it at once (between frames). Unset, the
    // event waits for the host's next delivery.
    std::function<void()> deliverEvents;
    // The user agent the pages are sent. Empty: WebKit's own, with
    // `applicationName`/`applicationVersion` at its end when set.
    std::string userAgent;
    std::string applicationName;
    std::string applicationVersion;
    // Touch emulation: a press, drag and release of the left mouse button
    // also reach the page as touchstart, touchmove and touchend (a
    // touchstart or touchend the page cancels keeps the mouse events, and
    // the click, from it, as on a phone), and the page sees a touch device
    // ('ontouchstart' in window, navigator.maxTouchPoints 5).
    bool touchEmulation = false;
    // A page load still under way this many seconds after it started is
    // stopped and reported as timed out (-8): a server that accepts the
    // connection and never answers would otherwise hold it for minutes.
    double loadDeadlineSeconds = 15.0;
};

// What the factory and its views share, and a view's own state
// (WebKitView.cpp).
struct ViewHost;
struct ViewState;

class WebKitView : public engine::NativeWebView {
public:
    ~WebKitView() override;
    WebKitView(const WebKitView&) = delete;
    WebKitView& operator=(const WebKitView&) = delete;

    void loadUrl(const std::string& url) override;
    void evaluateJs(const std::string& js) override;
    void setMargins(int left, int top, int right, int bottom) override;
    void setVisible(bool visible) override;
    void goBack() override;

    // Whether the view is shown (setVisible), and how far the page now
    // loading has come (WebKit's estimate, 0 to 1), or -1 while no load is
    // under way.
    bool visible() const;
    double loadProgress() const;

    // For scenarios and tests:
    // - hands a page message or a load failure to the engine as if the page
    //   had sent it (scenarios drive the real view this way);
    void deliverMessage(std::string message);
    void deliverLoadError(const std::string& errorNumber);
    // - the widget, whether the page now shown may use the bridge, and how
    //   many page messages were dropped.
    WebKitWebView* widget() const;
    bool pageAllowed() const;
    std::uint64_t droppedMessages() const;

private:
    friend class WebKitViewFactory;
    explicit WebKitView(std::unique_ptr<ViewState> state);
    std::unique_ptr<ViewState> state_;
};

class WebKitViewFactory : public engine::WebViewFactory {
public:
    // Views are added to `parent` (an overlay over the window's chrome);
    // dialogs belong to `window`.
    WebKitViewFactory(engine::Engine& engine, GtkOverlay* parent, GtkWindow* window, WebKitViewConfig config);
    ~WebKitViewFactory() override;
    WebKitViewFactory(const WebKitViewFactory&) = delete;
    WebKitViewFactory& operator=(const WebKitViewFactory&) = delete;

    std::unique_ptr<engine::NativeWebView> create(const std::string& name,
                                                  engine::NativeWebView::Callbacks callbacks) override;

    // Margins given to views are screen pixels of the window size at start;
    // when the window is resized they are applied times this factor.
    void setMarginScale(double scale);
    // The zoom level of every view's pages (1: 100 %), for views made now
    // and later. The pages' devicePixelRatio follows it: the page shown
    // (its top frame) at once, with a resize event; frames and pages loaded
    // later from their start.
    void setPageZoom(double zoom);
    // The most recently created view that still lives, or null.
    WebKitView* currentView() const;
    // Forgets the host's delivery hooks (the host is going away while views
    // may still live in the scene).
    void clearDeliveryHooks();

    // For measurements and tests: told after each page message and finished
    // load has been handed to the view's callbacks.
    void setObservers(std::function<void(const std::string& message)> afterMessage,
                      std::function<void(const std::string& url)> afterLoadFinish);

private:
    std::shared_ptr<ViewHost> host_;
};

}  // namespace platform::webkitgtk
