/*
 * Passes the app's calls to the native web view and brings the view's reports back. The calls
 * return early without a view; otherwise they note what the view is told where a snapshot needs
 * it, add a trace event and forward the call. In the other direction, page messages go to the
 * callback given to Init, while a load error waits in webview_error_code until returnerrorcode
 * takes it. Init must come first, as it creates the view.
 */
#include "pagehost/WebViewObject.h"

#include <charconv>

#include "core/DataManager.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Secrets.h"
#include "engine/Trace.h"
#include "pagehost/PageProblems.h"

namespace {

// The session key the client knows, for masking it where it is shown.
std::string_view KnownSession() {
    DataManager* data = DataManager::Instance();
    // The view points into DataManager's own string, so use it at once and do not keep it across a
    // change of the key. Without a DataManager it is empty.
    return data != nullptr ? std::string_view(data->session_id) : std::string_view();
}

}  // namespace

void WebViewObject::Init(Callback cb) {
    callback = std::move(cb);
    engine::WebViewFactory* factory = engine::Engine::current().webViewFactory();
    if (factory == nullptr) {
        engine::logError("WebViewObject: no web view backend, pages cannot be shown");
        return;
    }
    // The native view reports through the engine's event queue; a report
    // that arrives after this component is gone goes nowhere.
    engine::Handle<WebViewObject> self(this);
    engine::NativeWebView::Callbacks callbacks;
    callbacks.onMessage = [self](const std::string& m) {
        if (auto* w = self.get()) w->CallFromJS(m);
    };
    callbacks.onLoadFail = [self](const std::string& e) {
        if (auto* w = self.get()) w->onLoadFail(e);
    };
    callbacks.onLoadStart = [self](const std::string& u) {
        if (auto* w = self.get()) w->onLoadStart(u);
    };
    callbacks.onLoadFinish = [self](const std::string& u) {
        if (auto* w = self.get()) w->onLoadFinish(u);
    };
    // Needs no component: refused senders are reported to the shared PageProblems.
    callbacks.onRefused = [](const std::string& origin, const std::string& reason) {
        pagehost::PageProblems::current().refusedSender(origin, reason);
    };
    view_ = factory->create(objectName(), std::move(callbacks));
}

void WebViewObject::LoadURL(const std::string& url) {
    if (!view_) return;
    lastUrl_ = url;
    // Forgets the page reported before, so page() answers with the new address until the view
    // reports a load.
    page_.clear();
    if (engine::traceEnabled()) engine::trace("page_load", {{"url", engine::withSessionMasked(url, KnownSession())}});
    view_->loadUrl(url);
}

void WebViewObject::EvaluateJS(const std::string& js) {
    if (!view_) return;
    if (engine::traceEnabled()) engine::trace("script", {{"js", js}});
    view_->evaluateJs(js);
}

void WebViewObject::SetMargins(int left, int top, int right, int bottom) {
    if (!view_) return;
    margins_ = {left, top, right, bottom};
    if (engine::traceEnabled()) {
        engine::trace("margins", {{"left", left}, {"top", top}, {"right", right}, {"bottom", bottom}});
    }
    view_->setMargins(left, top, right, bottom);
}

void WebViewObject::SetVisibility(bool v) {
    if (!view_) return;
    visible_ = v;
    if (engine::traceEnabled()) engine::trace("visibility", {{"visible", v}});
    view_->setVisible(v);
}

void WebViewObject::goBack() {
    if (!view_) return;
    if (engine::traceEnabled()) engine::trace("back");
    view_->goBack();
}

std::int32_t WebViewObject::returnerrorcode() {
    const std::int32_t code = webview_error_code;
    // Only the latest code is held: two failures between calls yield just the second, and the next
    // call gives 0.
    webview_error_code = 0;
    return code;
}

void WebViewObject::CallFromJS(const std::string& message) {
    // Traced before the callback, so the message stands in the trace ahead of whatever its handler
    // causes.
    engine::trace("page_message", [&] {
        return engine::TraceFields{{"text", engine::withSessionMasked(message, KnownSession())}};
    });
    if (callback) callback(message);
}

void WebViewObject::onLoadFail(const std::string& err_no) {
    std::int32_t code = 0;
    const char* first = err_no.data();
    const char* last = first + err_no.size();
    auto [end, ec] = std::from_chars(first, last, code);
    // The whole text must be one number that fits: "-2" is recorded, while "404x", an empty text
    // or "99999999999" is only traced and leaves the earlier code in place.
    const bool ok = ec == std::errc{} && end == last && first != last;
    if (engine::traceEnabled()) engine::trace("load_error", {{"code", err_no}, {"recorded", ok}});
    if (!ok) return;
    webview_error_code = code;
}

// Drops the native view with the component; from then on the calls guarded by view_ do nothing.
void WebViewObject::OnDestroy() { view_.reset(); }
