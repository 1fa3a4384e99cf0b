// The native web view on WebKitGTK 4.1, behind engine::NativeWebView.
//
// - The page bridge: a user script at document start gives every page (its
//   top frame) `QuorvelBridge.send(text)`, which posts `text` to a script
//   message handler with a token made for this view, so frames of other
//   sites inside a page, which see the handler but not the token, are not
//   heard. Only pages whose
//   committed address has an allowed origin (scheme, host and port of the
//   configured main web host and game host) are heard; a message from any
//   other page is dropped with one log line.
// - Page messages and load failures reach the engine through Engine::post,
//   so the page host sees them one at a time, between frames, on the main
//   thread.
// - Load failures are mapped to negative error numbers (LoadErrors.h).
// - Page alerts are recorded in the trace and shown as a dialog of the
//   window (or, when recording only, closed at once so the page goes on).
// - Cookies, web storage and caches live under the client's data folder.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/LogLimiter.h"
#include "engine/WebView.h"
#include "platform/webkitgtk/Origins.h"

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
    // Called after the view posted an event to the engine from one of its
    // signals; the host may deliver it at once (between frames). Unset, the
    // event waits for the host's next delivery.
    std::function<void()> deliverEvents;
};

class WebKitView;

// What the factory and its views share; it lives until the factory and the
// last view are gone, in whatever order the host and the scene end.
struct WebKitViewShared {
    WebKitViewShared(engine::Engine& e, GtkOverlay* p, GtkWindow* w, WebKitViewConfig c);
    ~WebKitViewShared();
    engine::Engine& engine;
    GtkOverlay* parent;
    GtkWindow* window;
    WebKitViewConfig config;
    OriginAllowList allowList;
    WebKitWebContext* context = nullptr;
    double marginScale = 1.0;
    double pageZoom = 1.0;
    std::vector<WebKitView*> views;
    // Told after each page message and finished load has been handed to
    // the view's callbacks (measurements and tests watch the bridge here).
    std::function<void(const std::string& message)> afterMessage;
    std::function<void(const std::string& url)> afterLoadFinish;
};

class WebKitViewFactory : public engine::WebViewFactory {
public:
    // Views are added to `parent` (an overlay over the window's chrome);
    // dialogs belong to `window`.
    WebKitViewFactory(engine::Engine& engine, GtkOverlay* parent, GtkWindow* window, WebKitViewConfig config);
    ~WebKitViewFactory() override = default;
    WebKitViewFactory(const WebKitViewFactory&) = delete;
    WebKitViewFactory& operator=(const WebKitViewFactory&) = delete;

    std::unique_ptr<engine::NativeWebView> create(const std::string& name,
                                                  engine::NativeWebView::Callbacks callbacks) override;

    // Margins given to views are screen pixels of the window size at start;
    // when the window is resized they are applied times this factor.
    void setMarginScale(double scale);
    double marginScale() const { return shared_->marginScale; }
    // The zoom level of every view's pages (1: 100 %), for views made now
    // and later.
    void setPageZoom(double zoom);
    double pageZoom() const { return shared_->pageZoom; }

    // The most recently created view that still lives, or null.
    WebKitView* currentView() const { return shared_->views.empty() ? nullptr : shared_->views.back(); }
    WebKitWebContext* context() const { return shared_->context; }
    const OriginAllowList& allowList() const { return shared_->allowList; }
    // Forgets the host's delivery hook (the host is going away while views
    // may still live in the scene).
    void clearDeliveryHook() { shared_->config.deliverEvents = nullptr; }
    void setObservers(std::function<void(const std::string&)> afterMessage,
                      std::function<void(const std::string&)> afterLoadFinish) {
        shared_->afterMessage = std::move(afterMessage);
        shared_->afterLoadFinish = std::move(afterLoadFinish);
    }

private:
    std::shared_ptr<WebKitViewShared> shared_;
};

class WebKitView : public engine::NativeWebView {
public:
    WebKitView(std::shared_ptr<WebKitViewShared> host, const std::string& name, Callbacks callbacks);
    ~WebKitView() override;
    WebKitView(const WebKitView&) = delete;
    WebKitView& operator=(const WebKitView&) = delete;

    void loadUrl(const std::string& url) override;
    void evaluateJs(const std::string& js) override;
    void setMargins(int left, int top, int right, int bottom) override;
    void setVisible(bool visible) override;
    void goBack() override;

    // Hands a page message or a load failure to the engine as if the page
    // had sent it (scenarios drive the real view this way).
    void deliverMessage(std::string message);
    void deliverLoadError(const std::string& errorNumber);

    // Re-applies the margins after the factory's margin scale changed.
    void applyMargins();

    WebKitWebView* widget() const { return view_; }
    bool visible() const { return visible_; }
    // How far the page now loading has come (WebKit's estimate, 0 to 1), or
    // -1 while no load is under way.
    double loadProgress() const {
        return webkit_web_view_is_loading(view_) ? webkit_web_view_get_estimated_load_progress(view_) : -1.0;
    }
    // Whether the page now shown may use the bridge.
    bool pageAllowed() const { return pageAllowed_; }
    std::uint64_t droppedMessages() const { return dropped_; }

private:
    static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
    static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
    void showAlert(WebKitScriptDialog* dialog, const std::string& text);
    void deliverPosted();

    // State shared with events still queued in the engine after the view is
    // gone: they check `alive` before calling back.
    struct Shared {
        Callbacks callbacks;
        bool alive = true;
    };

    std::shared_ptr<WebKitViewShared> host_;
    std::string name_;
    std::shared_ptr<Shared> shared_;
    WebKitUserContentManager* content_ = nullptr;
    WebKitWebView* view_ = nullptr;
    int margins_[4] = {0, 0, 0, 0};
    bool visible_ = true;
    bool pageAllowed_ = false;
    std::uint64_t dropped_ = 0;
    engine::LogLimiter dropLines_;  // the dropped-message line, per origin
    std::string token_;
};

}  // namespace platform::webkitgtk
