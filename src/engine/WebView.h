// The native web view behind the page host's web view component.
//
// Two backends implement it: WebKitGTK (the desktop host) and a scripted
// one (the headless host and tests). A backend delivers everything the page
// does through the engine's event queue (Engine::post), so page messages and
// load errors reach the component one at a time, between frames, on the
// main thread.
//
// Pages call the bridge function kBridgeFunction with one text, for example
//   QuorvelBridge.send('menu:on');
// and each call arrives as one onMessage.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace engine {

inline constexpr const char* kBridgeFunction = "QuorvelBridge.send";

class NativeWebView {
public:
    struct Callbacks {
        std::function<void(const std::string& message)> onMessage;
        // The platform's negative error number of a failed load, as decimal text.
        std::function<void(const std::string& errorNumber)> onLoadFail;
        std::function<void(const std::string& url)> onLoadStart;
        std::function<void(const std::string& url)> onLoadFinish;
        // A message the view did not take: from `origin` (scheme, host and
        // port), for `reason` (a frame of another site, a host not
        // configured). Backends without such a check never call it.
        std::function<void(const std::string& origin, const std::string& reason)> onRefused;
    };
    virtual ~NativeWebView() = default;

    virtual void loadUrl(const std::string& url) = 0;
    // Runs a script in the current page (like loading "javascript:" + js).
    virtual void evaluateJs(const std::string& js) = 0;
    // The view fills the window less these margins (screen pixels).
    virtual void setMargins(int left, int top, int right, int bottom) = 0;
    virtual void setVisible(bool visible) = 0;
    virtual void goBack() = 0;
};

// Makes native views; the host installs one (Engine::setWebViewFactory).
class WebViewFactory {
public:
    virtual ~WebViewFactory() = default;
    // `name` is the name of the scene object that carries the component.
    virtual std::unique_ptr<NativeWebView> create(const std::string& name, NativeWebView::Callbacks callbacks) = 0;
};

}  // namespace engine
