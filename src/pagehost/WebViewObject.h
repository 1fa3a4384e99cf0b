// The scene component that wraps the native web view: it shows one page and
// carries text both ways (page messages to the app, scripts into the page).
// Every call the app makes is also a trace event, whichever host runs it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/Component.h"
#include "engine/WebView.h"

class WebViewObject : public engine::Component {
public:
    using Callback = std::function<void(const std::string&)>;

    // Keeps `cb` and creates the native view, bound to the name of this
    // component's scene object. Without a web view backend no view is made
    // (one error line) and the calls below do nothing.
    void Init(Callback cb);
    void LoadURL(const std::string& url);
    void EvaluateJS(const std::string& js);
    void SetMargins(int left, int top, int right, int bottom);
    void SetVisibility(bool v);
    void goBack();
    // The last load error code, 0 when none; each code is returned once.
    std::int32_t returnerrorcode();

    // Called by the native view (through the engine's event queue).
    void CallFromJS(const std::string& message);
    void onLoadFail(const std::string& err_no);
    void onLoadStart(const std::string& url) { page_ = url; }
    void onLoadFinish(const std::string& url) {
        page_ = url;
        if (loadFinishListener) loadFinishListener(url);
    }
    void onLoad(const std::string&) {}

    Callback callback;
    // Told of every page load that finished.
    Callback loadFinishListener;
    std::int32_t webview_error_code = 0;

    // What the view was last told, for snapshots.
    bool hasView() const { return view_ != nullptr; }
    const std::string& lastUrl() const { return lastUrl_; }
    // The page that sends the messages now: the one the view last reported
    // loading, else the last address it was told to load.
    const std::string& page() const { return page_.empty() ? lastUrl_ : page_; }
    bool visible() const { return visible_; }
    struct Margins {
        int left = 0, top = 0, right = 0, bottom = 0;
    };
    const Margins& margins() const { return margins_; }

protected:
    void OnDestroy() override;

private:
    std::unique_ptr<engine::NativeWebView> view_;
    std::string lastUrl_;
    std::string page_;
    bool visible_ = false;
    Margins margins_;
};
