#include "platform/webkitgtk/WebKitView.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/LogLimiter.h"
#include "engine/Secrets.h"
#include "engine/Trace.h"
#include "platform/webkitgtk/LoadErrors.h"
#include "platform/webkitgtk/Origins.h"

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

// devicePixelRatio as the page zoom makes it: WebKit keeps it at the
// display's scale at every zoom, so a canvas sized by it is drawn at a
// fraction of the pixels it covers and then stretched (blurred). The value
// is the display's scale times the zoom, as a phone's ratio is device
// pixels per CSS pixel. A page may still assign its own value (the
// property is replaceable, as WebKit's own). The view moves the ratio on
// when the zoom changes, through a function under a symbol of the window,
// and sends a resize event so the page can size its canvas again.
constexpr const char* kPixelRatioScriptHead = R"JS((function () {
  var zoom = )JS";
constexpr const char* kPixelRatioScriptTail = R"JS(;
  var own = Object.getOwnPropertyDescriptor(window, 'devicePixelRatio');
  var display = own && own.get ? function () { return own.get.call(window); } : function () { return 1; };
  if (own && !own.configurable) return;
  Object.defineProperty(window, 'devicePixelRatio', {
    configurable: true, enumerable: true,
    get: function () { return display() * zoom; },
    set: function (value) {
      Object.defineProperty(window, 'devicePixelRatio', { value: value, writable: true, configurable: true, enumerable: true });
    }
  });
  Object.defineProperty(window, Symbol.for('quorvel.pageZoom'), {
    value: function (z) {
      if (!(z > 0) || z === zoom) return;
      zoom = z;
      window.dispatchEvent(new Event('resize'));
    }
  });
})();)JS";

// Touch emulation for pages written for a phone. A left button press,
// drag and release on a page also arrive as touchstart, touchmove and
// touchend (native TouchEvents with one touch, on the element the press
// began on, as a finger's touch stays with it). Listening first (capture on
// the window, before any page script), the script then lets the mouse
// events go on, unless the page canceled the touch: then the mouse events
// of that touch and its click are held back, as a phone holds back its
// compatibility mouse events, so a page that handles both does not act
// twice. Only events of the real mouse are mapped, never those a page
// dispatches itself (which could loop). The page also sees a touch device:
// ontouch* handler properties and navigator.maxTouchPoints.
constexpr const char* kTouchScript = R"JS((function () {
  if (!window.TouchEvent || !document.createTouch || !document.createTouchList) return;
  try {
    Object.defineProperty(Navigator.prototype, 'maxTouchPoints', {
      configurable: true, enumerable: true, get: function () { return 5; }
    });
  } catch (e) {}
  var handlers = new WeakMap();
  function handlerProperty(owner, type) {
    var name = 'on' + type;
    if (!owner || name in owner) return;
    Object.defineProperty(owner, name, {
      configurable: true, enumerable: true,
      get: function () {
        var h = handlers.get(this);
        return (h && h[type] && h[type].fn) || null;
      },
      set: function (fn) {
        var h = handlers.get(this);
        if (!h) { h = {}; handlers.set(this, h); }
        if (h[type]) { this.removeEventListener(type, h[type].listener); delete h[type]; }
        if (typeof fn !== 'function') return;
        var listener = function (e) { if (fn.call(this, e) === false) e.preventDefault(); };
        h[type] = { fn: fn, listener: listener };
        this.addEventListener(type, listener);
      }
    });
  }
  ['touchstart', 'touchmove', 'touchend', 'touchcancel'].forEach(function (type) {
    handlerProperty(window, type);
    handlerProperty(Document.prototype, type);
    handlerProperty(Element.prototype, type);
  });

  var active = null, nextId = 1, holdClick = false;
  function touch(e, target, id) {
    return document.createTouch(window, target, id, e.pageX, e.pageY, e.screenX, e.screenY);
  }
  function send(type, target, changed, touching, e) {
    var list = touching ? document.createTouchList(changed) : document.createTouchList();
    return target.dispatchEvent(new TouchEvent(type, {
      bubbles: true, cancelable: type !== 'touchcancel', composed: true, view: window,
      touches: list, targetTouches: list, changedTouches: document.createTouchList(changed),
      altKey: e.altKey, ctrlKey: e.ctrlKey, metaKey: e.metaKey, shiftKey: e.shiftKey
    }));
  }
  function hold(e) { e.preventDefault(); e.stopImmediatePropagation(); }
  function cancel(e) {
    var a = active;
    active = null;
    if (a) send('touchcancel', a.target, a.last, false, e);
  }
  window.addEventListener('mousedown', function (e) {
    if (!e.isTrusted || e.button !== 0) return;
    cancel(e);
    holdClick = false;
    var target = e.target, id = nextId++, t = touch(e, target, id);
    active = { target: target, id: id, last: t, held: false };
    if (!send('touchstart', target, t, true, e)) { active.held = true; hold(e); }
  }, true);
  window.addEventListener('mousemove', function (e) {
    if (!e.isTrusted || !active) return;
    if ((e.buttons & 1) === 0) { cancel(e); return; }
    var t = touch(e, active.target, active.id);
    active.last = t;
    if (!send('touchmove', active.target, t, true, e) || active.held) hold(e);
  }, true);
  window.addEventListener('mouseup', function (e) {
    if (!e.isTrusted || e.button !== 0 || !active) return;
    var a = active;
    active = null;
    if (!send('touchend', a.target, touch(e, a.target, a.id), false, e) || a.held) { holdClick = true; hold(e); }
  }, true);
  window.addEventListener('click', function (e) {
    if (e.isTrusted && holdClick) { holdClick = false; hold(e); }
  }, true);
  window.addEventListener('blur', function (e) { if (e.target === window) cancel(e); });
})();)JS";

// The token only has to be unguessable by a frame of another site, which
// can try one value per message it sends: 72 random bits (12 characters of
// the URL-safe base64 alphabet, safe inside the script's quotes) would take
// such a frame millions of years at a million messages a second. A short
// token keeps the per-message work small (it is converted and compared
// with every message).
constexpr std::size_t kTokenBytes = 9;

std::string makeToken() {
    unsigned char bytes[kTokenBytes] = {};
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
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    for (std::size_t i = 0; i < sizeof bytes; i += 3) {
        const unsigned v = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8) | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(v >> shift) & 63];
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

// ---------------------------------------------------------------- state

// What the factory and its views share; it lives until the factory and the
// last view are gone, in whatever order the host and the scene end.
struct ViewHost {
    ViewHost(engine::Engine& e, GtkOverlay* p, GtkWindow* w, WebKitViewConfig c);
    ~ViewHost();
    ViewHost(const ViewHost&) = delete;
    ViewHost& operator=(const ViewHost&) = delete;

    engine::Engine& engine;
    GtkOverlay* parent;
    GtkWindow* window;
    WebKitViewConfig config;
    OriginAllowList allowList;
    WebKitWebContext* context = nullptr;
    double marginScale = 1.0;
    double pageZoom = 1.0;
    std::vector<ViewState*> views;
    std::function<void(const std::string& message)> afterMessage;
    std::function<void(const std::string& url)> afterLoadFinish;
    // Alerts of the views shown now (a load waits behind them: no deadline
    // runs out meanwhile). Shared with the alerts' answers, which may come
    // when the host is gone.
    std::shared_ptr<int> openAlerts = std::make_shared<int>(0);
};

// What events still queued in the engine after the view is gone share with
// it: they check `alive` before calling back.
struct ViewCallbacks {
    engine::NativeWebView::Callbacks callbacks;
    bool alive = true;
};

struct ViewState {
    WebKitView* owner = nullptr;
    std::shared_ptr<ViewHost> host;
    std::shared_ptr<ViewCallbacks> calls = std::make_shared<ViewCallbacks>();
    WebKitUserContentManager* content = nullptr;
    WebKitWebView* view = nullptr;
    int margins[4] = {0, 0, 0, 0};
    bool visible = true;
    bool pageAllowed = false;
    std::uint64_t dropped = 0;
    engine::LogLimiter dropLines;  // the dropped-message line, per origin
    std::string token;
    guint refocus = 0;   // an idle that gives the view the focus back
    guint deadline = 0;  // the running load's deadline
    // Scripts asked for while a page loads run once it has loaded and been
    // drawn at its size: an alert blocks the page's process, and a page
    // blocked before it drew at its new size (the chrome's margins set by
    // its first messages) would show a stale, shifted picture with a grey
    // band until OK.
    bool loading = false;
    std::vector<std::string> heldScripts;
    guint flush = 0;
    void runHeldScripts();

    void applyMargins();
    // The view's user scripts and style sheet, for the host's page zoom.
    void installContent();
    void takeFocus();
    // Posts an event, then lets the host deliver it if it can.
    void post(std::function<void()> event);
    void deliverPosted();
};

namespace {

void handMessage(const ViewCallbacks& calls, const ViewHost& host, const std::string& message) {
    if (calls.callbacks.onMessage) calls.callbacks.onMessage(message);
    if (host.afterMessage) host.afterMessage(message);
}

void postMessage(ViewState& s, std::string message) {
    s.host->engine.post([calls = s.calls, host = s.host.get(), message = std::move(message)] {
        if (calls->alive) handMessage(*calls, *host, message);
    });
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto& s = *static_cast<ViewState*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // As bytes, with their length: a NUL inside the text is kept. The bridge
    // always posts a string; anything else a frame posts is converted (in
    // the client's own script context, no page code runs) and then lacks
    // the token. One call into the script engine per message.
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const char* text = bytes != nullptr ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
    const std::size_t tokenSize = s.token.size();
    const bool fromBridge = text != nullptr && size >= tokenSize && std::memcmp(text, s.token.data(), tokenSize) == 0;
    if (!s.pageAllowed || !fromBridge) {
        if (bytes != nullptr) g_bytes_unref(bytes);
        ++s.dropped;
        const char* uri = webkit_web_view_get_uri(s.view);
        const std::string origin = originText(uri != nullptr ? uri : "");
        engine::trace("bridge_dropped", {{"origin", origin}, {"from_bridge", fromBridge}});
        s.post([calls = s.calls, origin, allowed = s.pageAllowed] {
            if (calls->alive && calls->callbacks.onRefused)
                calls->callbacks.onRefused(origin, allowed ? "not sent by the bridge of the top frame (a frame of "
                                                             "another site?)"
                                                           : "the page is not on a configured host");
        });
        // A page can post in a loop: one line a second per origin, with a count.
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        if (auto line =
                s.dropLines.pass(origin,
                                 s.pageAllowed ? "page message dropped: not sent by the bridge of the page at " +
                                                     origin + " (a frame of another site?)"
                                               : "page message dropped: " + origin + " is not a configured host",
                                 now)) {
            engine::logError(*line);
        }
        return;
    }
    std::string message(text + tokenSize, size - tokenSize);
    g_bytes_unref(bytes);
    // Handed over at once when the host can (nothing queued, no frame or
    // delivery under way), which keeps the order; else queued behind the
    // events already waiting. The handlers may end the view: what they need
    // is held here.
    if (const auto& now = s.host->config.deliverNow) {
        const std::shared_ptr<ViewCallbacks> calls = s.calls;
        const ViewHost& host = *s.host;
        struct Hand {
            const ViewCallbacks& calls;
            const ViewHost& host;
            const std::string& message;
        } hand{*calls, host, message};
        if (now([&hand] { handMessage(hand.calls, hand.host, hand.message); })) return;
    }
    postMessage(s, std::move(message));
    s.deliverPosted();
}

void postLoadError(ViewState& s, const std::string& errorNumber);

void stopDeadline(ViewState& s) {
    if (s.deadline != 0) g_source_remove(std::exchange(s.deadline, 0u));
}

// The load still runs at its deadline: stopped, and reported as timed out
// (the stop's own cancellation reports nothing). Not while an alert holds
// the page's scripts, and with them the load: it gets a new deadline.
gboolean onLoadDeadline(gpointer data) {
    auto& s = *static_cast<ViewState*>(data);
    if (*s.host->openAlerts > 0) return G_SOURCE_CONTINUE;
    s.deadline = 0;
    const char* uri = webkit_web_view_get_uri(s.view);
    const std::string origin = originText(uri != nullptr ? uri : "");
    const double seconds = s.host->config.loadDeadlineSeconds;
    char within[32];
    std::snprintf(within, sizeof within, "%g", seconds);
    engine::logError("page load failed (-8): " + origin + ": no answer within " + within + " s");
    engine::trace("load_deadline", {{"origin", origin}, {"seconds", seconds}});
    webkit_web_view_stop_loading(s.view);
    postLoadError(s, "-8");
    s.deliverPosted();
    return G_SOURCE_REMOVE;
}

// How long after a page finished loading the held scripts run: a few
// frames, for its first drawing at its size.
constexpr guint kDrawnAfterMs = 150;

void scheduleHeldScripts(ViewState& s, guint afterMs) {
    if (s.flush != 0) g_source_remove(std::exchange(s.flush, 0u));
    if (s.heldScripts.empty()) return;
    s.flush = g_timeout_add(
        afterMs,
        [](gpointer data) -> gboolean {
            auto& v = *static_cast<ViewState*>(data);
            v.flush = 0;
            v.runHeldScripts();
            return G_SOURCE_REMOVE;
        },
        &s);
}

void startDeadline(ViewState& s) {
    stopDeadline(s);
    const double seconds = s.host->config.loadDeadlineSeconds;
    if (seconds > 0) s.deadline = g_timeout_add(static_cast<guint>(seconds * 1000), onLoadDeadline, &s);
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& s = *static_cast<ViewState*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    std::string url = uri != nullptr ? uri : "";
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            s.loading = true;
            if (s.flush != 0) g_source_remove(std::exchange(s.flush, 0u));
            startDeadline(s);
            s.post([calls = s.calls, url] {
                if (calls->alive && calls->callbacks.onLoadStart) calls->callbacks.onLoadStart(url);
            });
            break;
        case WEBKIT_LOAD_COMMITTED:
            // From here on the document of `url` is the one that runs scripts:
            // it alone decides whether messages are heard.
            s.pageAllowed = s.host->allowList.allows(url);
            break;
        case WEBKIT_LOAD_FINISHED:
            stopDeadline(s);
            s.loading = false;
            scheduleHeldScripts(s, kDrawnAfterMs);
            engine::trace("page_loaded", {{"url", engine::withSessionMasked(url)}});
            s.post([calls = s.calls, host = s.host.get(), url] {
                if (!calls->alive) return;
                if (calls->callbacks.onLoadFinish) calls->callbacks.onLoadFinish(url);
                if (host->afterLoadFinish) host->afterLoadFinish(url);
            });
            break;
        default: break;
    }
}

void postLoadError(ViewState& s, const std::string& errorNumber) {
    s.host->engine.post([calls = s.calls, errorNumber] {
        if (calls->alive && calls->callbacks.onLoadFail) calls->callbacks.onLoadFail(errorNumber);
    });
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto& s = *static_cast<ViewState*>(data);
    stopDeadline(s);
    s.loading = false;
    scheduleHeldScripts(s, 0);
    const std::optional<int> code = mapLoadError(error->domain, error->code);
    if (!code) return TRUE;  // cancelled or interrupted: no report
    const std::string origin = originText(uri != nullptr ? uri : "");
    engine::logError("page load failed (" + std::to_string(*code) + "): " + origin + ": " + error->message);
    postLoadError(s, std::to_string(*code));
    s.deliverPosted();
    // Never WebKit's own error page: the client shows its own load-error
    // state, and a failed load is no step of the back history.
    return TRUE;
}

void showAlert(const ViewHost& host, WebKitScriptDialog* dialog, const std::string& text) {
    if (host.config.showAlert) {
        webkit_script_dialog_ref(dialog);
        ++*host.openAlerts;
        host.config.showAlert(text, [dialog, open = host.openAlerts] {
            --*open;
            webkit_script_dialog_close(dialog);
            webkit_script_dialog_unref(dialog);
        });
        return;
    }
    GtkWindow* window = host.window;
    // The page's script waits for the answer; the window and the engine's
    // frames go on, since the dialog is not run in a nested loop.
    GtkWidget* box = gtk_message_dialog_new(window, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                            "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(window));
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

gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto& s = *static_cast<ViewState*>(data);
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) {
        if (s.host->config.alerts == AlertMode::Record) return TRUE;  // confirm: false, prompt: null
        return FALSE;                                                 // WebKit's own dialog
    }
    const char* message = webkit_script_dialog_get_message(dialog);
    const std::string text = message != nullptr ? message : "";
    engine::trace("alert", {{"text", text}});
    engine::logInfo("page alert: " + text);
    if (s.host->config.alerts == AlertMode::Record) return TRUE;
    showAlert(*s.host, dialog, text);
    return TRUE;
}

// The window's focus widget changed. When nothing has the focus any more
// (the widget that had it went, or was hidden), the page shown takes it back
// once the window has settled.
void onWindowFocusWidget(GtkWindow*, GtkWidget* focus, gpointer data) {
    auto& s = *static_cast<ViewState*>(data);
    if (focus != nullptr || s.refocus != 0) return;
    s.refocus = g_idle_add(
        [](gpointer self) -> gboolean {
            auto& v = *static_cast<ViewState*>(self);
            v.refocus = 0;
            if (gtk_window_get_focus(v.host->window) == nullptr) v.takeFocus();
            return G_SOURCE_REMOVE;
        },
        &s);
}

}  // namespace

void ViewState::applyMargins() {
    const double scale = host->marginScale;
    auto px = [scale](int v) { return static_cast<int>(std::lround(std::max(0, v) * scale)); };
    GtkWidget* w = GTK_WIDGET(view);
    gtk_widget_set_margin_start(w, px(margins[0]));
    gtk_widget_set_margin_top(w, px(margins[1]));
    gtk_widget_set_margin_end(w, px(margins[2]));
    gtk_widget_set_margin_bottom(w, px(margins[3]));
}

void ViewState::installContent() {
    webkit_user_content_manager_remove_all_scripts(content);
    webkit_user_content_manager_remove_all_style_sheets(content);
    auto add = [this](const std::string& source, WebKitUserContentInjectedFrames frames) {
        WebKitUserScript* script = webkit_user_script_new(
            source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    };
    add(std::string(kBridgeScriptHead) + token + kBridgeScriptTail, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
    char zoom[32];
    std::snprintf(zoom, sizeof zoom, "%.17g", host->pageZoom);
    add(std::string(kPixelRatioScriptHead) + zoom + kPixelRatioScriptTail, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
    if (host->config.touchEmulation) add(kTouchScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
    // As on a phone, pages show no scroll bars: none flashes at the right
    // edge after a load or a resize; pages still scroll.
    WebKitUserStyleSheet* noScrollBars = webkit_user_style_sheet_new(
        "html{scrollbar-width:none}::-webkit-scrollbar{display:none;width:0;height:0}",
        WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content, noScrollBars);
    webkit_user_style_sheet_unref(noScrollBars);
}

void ViewState::takeFocus() {
    // Given even before the window is shown: the view then has the focus
    // as soon as the window gets it.
    GtkWidget* w = GTK_WIDGET(view);
    if (visible && gtk_widget_get_toplevel(w) == GTK_WIDGET(host->window)) gtk_widget_grab_focus(w);
}

void ViewState::post(std::function<void()> event) {
    host->engine.post(std::move(event));
    deliverPosted();
}

void ViewState::deliverPosted() {
    if (host->config.deliverEvents) host->config.deliverEvents();
}

// ---------------------------------------------------------------- factory

ViewHost::ViewHost(engine::Engine& e, GtkOverlay* p, GtkWindow* w, WebKitViewConfig c)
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

ViewHost::~ViewHost() {
    if (context != nullptr) g_object_unref(context);
    g_object_unref(window);
    g_object_unref(parent);
}

WebKitViewFactory::WebKitViewFactory(engine::Engine& engine, GtkOverlay* parent, GtkWindow* window,
                                     WebKitViewConfig config)
    : host_(std::make_shared<ViewHost>(engine, parent, window, std::move(config))) {}

WebKitViewFactory::~WebKitViewFactory() = default;

std::unique_ptr<engine::NativeWebView> WebKitViewFactory::create(const std::string& name,
                                                                 engine::NativeWebView::Callbacks callbacks) {
    auto state = std::make_unique<ViewState>();
    state->host = host_;
    state->calls->callbacks = std::move(callbacks);
    ViewState& s = *state;

    s.content = webkit_user_content_manager_new();
    s.token = makeToken();
    s.installContent();
    g_signal_connect(s.content, "script-message-received::quorvel", G_CALLBACK(onScriptMessage), &s);
    webkit_user_content_manager_register_script_message_handler(s.content, kHandlerName);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, host_->config.inspector ? TRUE : FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    const WebKitViewConfig& c = host_->config;
    if (!c.userAgent.empty()) {
        webkit_settings_set_user_agent(settings, c.userAgent.c_str());
    } else if (!c.applicationName.empty()) {
        webkit_settings_set_user_agent_with_application_details(settings, c.applicationName.c_str(),
                                                                c.applicationVersion.c_str());
    }
    s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host_->context, "user-content-manager",
                                          s.content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_ref_sink(s.view);
    webkit_web_view_set_zoom_level(s.view, host_->pageZoom);
    gtk_widget_set_name(GTK_WIDGET(s.view), name.c_str());
    gtk_widget_set_halign(GTK_WIDGET(s.view), GTK_ALIGN_FILL);
    gtk_widget_set_valign(GTK_WIDGET(s.view), GTK_ALIGN_FILL);

    g_signal_connect(s.view, "load-changed", G_CALLBACK(onLoadChanged), &s);
    g_signal_connect(s.view, "load-failed", G_CALLBACK(onLoadFailed), &s);
    g_signal_connect(s.view, "script-dialog", G_CALLBACK(onScriptDialog), &s);

    gtk_overlay_add_overlay(host_->parent, GTK_WIDGET(s.view));
    gtk_widget_show(GTK_WIDGET(s.view));
    // The page takes the keys while the window has the focus, without a
    // click first; and it gets the focus back when what held it goes (an
    // alert's button, the retry panel).
    s.takeFocus();
    g_signal_connect(host_->window, "set-focus", G_CALLBACK(onWindowFocusWidget), &s);
    std::unique_ptr<WebKitView> view(new WebKitView(std::move(state)));
    s.owner = view.get();
    host_->views.push_back(&s);
    return view;
}

void WebKitViewFactory::setMarginScale(double scale) {
    if (!(scale > 0) || scale == host_->marginScale) return;
    host_->marginScale = scale;
    for (ViewState* v : host_->views) v->applyMargins();
}

void WebKitViewFactory::setPageZoom(double zoom) {
    if (!(zoom > 0) || zoom == host_->pageZoom) return;
    host_->pageZoom = zoom;
    char z[32];
    std::snprintf(z, sizeof z, "%.17g", zoom);
    const std::string update =
        "(function (f) { if (f) f(" + std::string(z) + "); })(window[Symbol.for('quorvel.pageZoom')]);";
    for (ViewState* v : host_->views) {
        webkit_web_view_set_zoom_level(v->view, zoom);
        v->installContent();
        webkit_web_view_evaluate_javascript(v->view, update.c_str(), static_cast<gssize>(update.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }
}

WebKitView* WebKitViewFactory::currentView() const {
    return host_->views.empty() ? nullptr : host_->views.back()->owner;
}

void WebKitViewFactory::clearDeliveryHooks() {
    host_->config.deliverNow = nullptr;
    host_->config.deliverEvents = nullptr;
}

void WebKitViewFactory::setObservers(std::function<void(const std::string&)> afterMessage,
                                     std::function<void(const std::string&)> afterLoadFinish) {
    host_->afterMessage = std::move(afterMessage);
    host_->afterLoadFinish = std::move(afterLoadFinish);
}

// ---------------------------------------------------------------- view

WebKitView::WebKitView(std::unique_ptr<ViewState> state) : state_(std::move(state)) {}

WebKitView::~WebKitView() {
    ViewState& s = *state_;
    s.calls->alive = false;
    std::erase(s.host->views, &s);
    if (s.refocus != 0) g_source_remove(s.refocus);
    if (s.flush != 0) g_source_remove(s.flush);
    stopDeadline(s);
    g_signal_handlers_disconnect_by_data(s.host->window, &s);
    g_signal_handlers_disconnect_by_data(s.content, &s);
    g_signal_handlers_disconnect_by_data(s.view, &s);
    webkit_user_content_manager_unregister_script_message_handler(s.content, kHandlerName);
    gtk_widget_destroy(GTK_WIDGET(s.view));
    g_object_unref(s.view);
    g_object_unref(s.content);
}

void WebKitView::loadUrl(const std::string& url) { webkit_web_view_load_uri(state_->view, url.c_str()); }

void WebKitView::evaluateJs(const std::string& js) {
    ViewState& s = *state_;
    if (s.loading || !s.heldScripts.empty()) {
        s.heldScripts.push_back(js);
        return;
    }
    webkit_web_view_evaluate_javascript(s.view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void ViewState::runHeldScripts() {
    std::vector<std::string> scripts = std::move(heldScripts);
    heldScripts.clear();
    for (const std::string& js : scripts) {
        webkit_web_view_evaluate_javascript(view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    }
}

void WebKitView::setMargins(int left, int top, int right, int bottom) {
    int* m = state_->margins;
    m[0] = left;
    m[1] = top;
    m[2] = right;
    m[3] = bottom;
    state_->applyMargins();
}

void WebKitView::setVisible(bool visible) {
    state_->visible = visible;
    gtk_widget_set_visible(GTK_WIDGET(state_->view), visible ? TRUE : FALSE);
    // Hidden, the view lost the focus; shown again, it takes it back.
    if (visible) state_->takeFocus();
}

void WebKitView::goBack() {
    if (webkit_web_view_can_go_back(state_->view)) webkit_web_view_go_back(state_->view);
}

void WebKitView::deliverMessage(std::string message) { postMessage(*state_, std::move(message)); }

void WebKitView::deliverLoadError(const std::string& errorNumber) { postLoadError(*state_, errorNumber); }

bool WebKitView::visible() const { return state_->visible; }

double WebKitView::loadProgress() const {
    WebKitWebView* v = state_->view;
    return webkit_web_view_is_loading(v) ? webkit_web_view_get_estimated_load_progress(v) : -1.0;
}

WebKitWebView* WebKitView::widget() const { return state_->view; }

bool WebKitView::pageAllowed() const { return state_->pageAllowed; }

std::uint64_t WebKitView::droppedMessages() const { return state_->dropped; }

}  // namespace platform::webkitgtk
