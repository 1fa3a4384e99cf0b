#include "platform/webkitgtk/WebKitView.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cmath>
#include <system_error>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Trace.h"
#include "platform/webkitgtk/LoadErrors.h"

namespace platform::webkitgtk {

namespace {

constexpr const char* kHandlerName = "quorvel";

// The script handler is visible to every frame of a page, also to frames of
// other sites inside it. So the bridge function, which only the top frame
// gets, prefixes each text with a token made for this view; the handler
// drops anything without it. The token lives only in the closure: the page
// cannot read it, and the captured, bound postMessage cannot be intercepted
// by replacing methods of the page's objects.
//
// `QuorvelBridge.send(text)` sends `text` converted to a string. The object
// is frozen and not writable, so one script of a page cannot swap the
// function under another.
constexpr const char* kBridgeScriptHead = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.quorvel;
  if (!handler || window.QuorvelBridge) return;
  var post = handler.postMessage.bind(handler), str = String, token = ')JS";
constexpr const char* kBridgeScriptTail = R"JS(';
  var bridge = Object.freeze({ send: function (text) { post(token + str(text)); } });
  Object.defineProperty(window, 'QuorvelBridge', { value: bridge, writable: false, configurable: false });
})();)JS";

// 128 random bits as 32 hex digits, from the kernel's generator.
std::string makeToken() {
    unsigned char bytes[16] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got < sizeof bytes) {
        // No kernel randomness: GLib's generator still keeps pages from
        // guessing a fixed value.
        for (auto& b : bytes) b = static_cast<unsigned char>(g_random_int_range(0, 256));
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

std::string originText(const std::string& uri) {
    Origin o;
    if (!originOf(uri, o)) {
        // Not http(s): name only the scheme, never the whole address.
        const auto colon = uri.find(':');
        return colon == std::string::npos ? std::string("(no address)") : uri.substr(0, colon + 1);
    }
    return o.scheme + "://" + o.host + ":" + std::to_string(o.port);
}

void makeFolder(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) engine::logError("cannot create web data folder " + dir.string() + ": " + ec.message());
}

}  // namespace

// ---------------------------------------------------------------- factory

WebKitViewShared::WebKitViewShared(engine::Engine& e, GtkOverlay* p, GtkWindow* w, WebKitViewConfig c)
    : engine(e), parent(p), window(w), config(std::move(c)) {
    g_object_ref(parent);
    g_object_ref(window);
    std::vector<std::string> rejected;
    allowList = OriginAllowList(config.allowedHosts, &rejected);
    for (const auto& r : rejected) engine::logError("not an http(s) host, its pages cannot use the bridge: " + r);

    WebKitWebsiteDataManager* data = nullptr;
    if (config.dataDir.empty()) {
        data = webkit_website_data_manager_new_ephemeral();
    } else {
        const auto base = config.dataDir / "web";
        const auto cache = config.dataDir / "web-cache";
        makeFolder(base);
        makeFolder(cache);
        data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                               cache.c_str(), nullptr);
        WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data);
        const auto cookieFile = base / "cookies.sqlite";
        webkit_cookie_manager_set_persistent_storage(cookies, cookieFile.c_str(),
                                                     WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // One page at a time: no page cache for going back, less memory.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

WebKitViewShared::~WebKitViewShared() {
    if (context != nullptr) g_object_unref(context);
    g_object_unref(window);
    g_object_unref(parent);
}

WebKitViewFactory::WebKitViewFactory(engine::Engine& engine, GtkOverlay* parent, GtkWindow* window,
                                     WebKitViewConfig config)
    : shared_(std::make_shared<WebKitViewShared>(engine, parent, window, std::move(config))) {}

std::unique_ptr<engine::NativeWebView> WebKitViewFactory::create(const std::string& name,
                                                                 engine::NativeWebView::Callbacks callbacks) {
    return std::make_unique<WebKitView>(shared_, name, std::move(callbacks));
}

void WebKitViewFactory::setMarginScale(double scale) {
    if (!(scale > 0) || scale == shared_->marginScale) return;
    shared_->marginScale = scale;
    for (WebKitView* v : shared_->views) v->applyMargins();
}

void WebKitViewFactory::setPageZoom(double zoom) {
    if (!(zoom > 0) || zoom == shared_->pageZoom) return;
    shared_->pageZoom = zoom;
    for (WebKitView* v : shared_->views) webkit_web_view_set_zoom_level(v->widget(), zoom);
}

// ---------------------------------------------------------------- view

WebKitView::WebKitView(std::shared_ptr<WebKitViewShared> host, const std::string& name, Callbacks callbacks)
    : host_(std::move(host)), name_(name), shared_(std::make_shared<Shared>()) {
    shared_->callbacks = std::move(callbacks);

    content_ = webkit_user_content_manager_new();
    token_ = makeToken();
    const std::string source = std::string(kBridgeScriptHead) + token_ + kBridgeScriptTail;
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
    // As on a phone, pages show no scroll bars: none flashes at the right
    // edge after a load or a resize; pages still scroll.
    WebKitUserStyleSheet* noScrollBars = webkit_user_style_sheet_new(
        "html{scrollbar-width:none}::-webkit-scrollbar{display:none;width:0;height:0}",
        WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content_, noScrollBars);
    webkit_user_style_sheet_unref(noScrollBars);
    g_signal_connect(content_, "script-message-received::quorvel", G_CALLBACK(onScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler(content_, kHandlerName);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, host_->config.inspector ? TRUE : FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host_->context,
                                         "user-content-manager", content_, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_ref_sink(view_);
    webkit_web_view_set_zoom_level(view_, host_->pageZoom);
    gtk_widget_set_name(GTK_WIDGET(view_), name.c_str());
    gtk_widget_set_halign(GTK_WIDGET(view_), GTK_ALIGN_FILL);
    gtk_widget_set_valign(GTK_WIDGET(view_), GTK_ALIGN_FILL);

    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(onScriptDialog), this);

    gtk_overlay_add_overlay(host_->parent, GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    host_->views.push_back(this);
}

WebKitView::~WebKitView() {
    shared_->alive = false;
    std::erase(host_->views, this);
    g_signal_handlers_disconnect_by_data(content_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    webkit_user_content_manager_unregister_script_message_handler(content_, kHandlerName);
    gtk_widget_destroy(GTK_WIDGET(view_));
    g_object_unref(view_);
    g_object_unref(content_);
}

void WebKitView::loadUrl(const std::string& url) {
    webkit_web_view_load_uri(view_, url.c_str());
}

void WebKitView::evaluateJs(const std::string& js) {
    webkit_web_view_evaluate_javascript(view_, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void WebKitView::setMargins(int left, int top, int right, int bottom) {
    margins_[0] = left;
    margins_[1] = top;
    margins_[2] = right;
    margins_[3] = bottom;
    applyMargins();
}

void WebKitView::applyMargins() {
    const double s = host_->marginScale;
    auto px = [s](int v) { return static_cast<int>(std::lround(std::max(0, v) * s)); };
    GtkWidget* w = GTK_WIDGET(view_);
    gtk_widget_set_margin_start(w, px(margins_[0]));
    gtk_widget_set_margin_top(w, px(margins_[1]));
    gtk_widget_set_margin_end(w, px(margins_[2]));
    gtk_widget_set_margin_bottom(w, px(margins_[3]));
}

void WebKitView::setVisible(bool visible) {
    visible_ = visible;
    gtk_widget_set_visible(GTK_WIDGET(view_), visible ? TRUE : FALSE);
}

void WebKitView::goBack() {
    if (webkit_web_view_can_go_back(view_)) webkit_web_view_go_back(view_);
}

void WebKitView::deliverMessage(std::string message) {
    host_->engine.post([shared = shared_, host = host_.get(), message = std::move(message)] {
        if (!shared->alive) return;
        if (shared->callbacks.onMessage) shared->callbacks.onMessage(message);
        if (host->afterMessage) host->afterMessage(message);
    });
}

void WebKitView::deliverLoadError(const std::string& errorNumber) {
    host_->engine.post([shared = shared_, errorNumber] {
        if (shared->alive && shared->callbacks.onLoadFail) shared->callbacks.onLoadFail(errorNumber);
    });
}

void WebKitView::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    auto* v = static_cast<WebKitView*>(self);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    const bool fromBridge = text != nullptr && std::strncmp(text, v->token_.c_str(), v->token_.size()) == 0;
    if (!v->pageAllowed_ || !fromBridge) {
        ++v->dropped_;
        const char* uri = webkit_web_view_get_uri(v->view_);
        const std::string origin = originText(uri != nullptr ? uri : "");
        engine::trace("bridge_dropped", {{"origin", origin}, {"from_bridge", fromBridge}});
        // A page can post in a loop: one line a second per origin, with a count.
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        if (auto line = v->dropLines_.pass(origin,
                                           v->pageAllowed_ ? "page message dropped: not sent by the bridge of the page at " +
                                                                 origin + " (a frame of another site?)"
                                                           : "page message dropped: " + origin + " is not a configured host",
                                           now)) {
            engine::logError(*line);
        }
        g_free(text);
        return;
    }
    std::string message(text + v->token_.size());
    g_free(text);
    v->deliverMessage(std::move(message));
    v->deliverPosted();
}

void WebKitView::deliverPosted() {
    if (host_->config.deliverEvents) host_->config.deliverEvents();
}

void WebKitView::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* v = static_cast<WebKitView*>(self);
    const char* uri = webkit_web_view_get_uri(view);
    std::string url = uri != nullptr ? uri : "";
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            v->host_->engine.post([shared = v->shared_, url] {
                if (shared->alive && shared->callbacks.onLoadStart) shared->callbacks.onLoadStart(url);
            });
            v->deliverPosted();
            break;
        case WEBKIT_LOAD_COMMITTED:
            // From here on the document of `url` is the one that runs scripts:
            // it alone decides whether messages are heard.
            v->pageAllowed_ = v->host_->allowList.allows(url);
            break;
        case WEBKIT_LOAD_FINISHED:
            engine::trace("page_loaded", {{"url", url}});
            v->host_->engine.post([shared = v->shared_, host = v->host_.get(), url] {
                if (!shared->alive) return;
                if (shared->callbacks.onLoadFinish) shared->callbacks.onLoadFinish(url);
                if (host->afterLoadFinish) host->afterLoadFinish(url);
            });
            v->deliverPosted();
            break;
        default: break;
    }
}

gboolean WebKitView::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
    auto* v = static_cast<WebKitView*>(self);
    const std::optional<int> code = mapLoadError(error->domain, error->code);
    if (!code) return TRUE;  // cancelled or interrupted: no error page, no report
    const std::string origin = originText(uri != nullptr ? uri : "");
    engine::logError("page load failed (" + std::to_string(*code) + "): " + origin + ": " + error->message);
    v->deliverLoadError(std::to_string(*code));
    v->deliverPosted();
    return FALSE;  // WebKit shows its error page for the failed address
}

gboolean WebKitView::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
    auto* v = static_cast<WebKitView*>(self);
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) {
        if (v->host_->config.alerts == AlertMode::Record) return TRUE;  // confirm: false, prompt: null
        return FALSE;                                                        // WebKit's own dialog
    }
    const char* message = webkit_script_dialog_get_message(dialog);
    const std::string text = message != nullptr ? message : "";
    engine::trace("alert", {{"text", text}});
    engine::logInfo("page alert: " + text);
    if (v->host_->config.alerts == AlertMode::Record) return TRUE;
    v->showAlert(dialog, text);
    return TRUE;
}

void WebKitView::showAlert(WebKitScriptDialog* dialog, const std::string& text) {
    if (host_->config.showAlert) {
        webkit_script_dialog_ref(dialog);
        host_->config.showAlert(text, [dialog] {
            webkit_script_dialog_close(dialog);
            webkit_script_dialog_unref(dialog);
        });
        return;
    }
    // The page's script waits for the answer; the window and the engine's
    // frames go on, since the dialog is not run in a nested loop.
    GtkWidget* box = gtk_message_dialog_new(host_->window, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                            GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(host_->window));
    gtk_window_set_modal(GTK_WINDOW(box), TRUE);
    webkit_script_dialog_ref(dialog);
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
                         auto* sd = static_cast<WebKitScriptDialog*>(data);
                         webkit_script_dialog_close(sd);
                         webkit_script_dialog_unref(sd);
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     dialog);
    gtk_widget_show(box);
}

}  // namespace platform::webkitgtk
