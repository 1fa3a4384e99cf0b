// The headless host's web view: no page, no network. It records every call
// the app makes (loads, scripts, margins, visibility, back), delivers page
// messages and load errors that a scenario or a test gives it, and acts like
// a page on the scripts it is sent: a call of the bridge function becomes a
// page message, a call of alert() an alert shown to the user. Everything the
// page does arrives through the engine's event queue, between frames.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/WebView.h"

namespace platform::headless {

// What the views made by one factory were asked to do. Histories keep the
// most recent kHistory entries; the counters count everything.
struct WebViewRecord {
    static constexpr std::size_t kHistory = 512;
    struct Margins {
        int left = 0, top = 0, right = 0, bottom = 0;
        friend bool operator==(const Margins&, const Margins&) = default;
    };

    std::deque<std::string> loads;
    std::deque<std::string> scripts;
    std::deque<std::string> alerts;
    Margins margins;
    bool visible = false;
    std::uint64_t loadCount = 0, scriptCount = 0, alertCount = 0, marginCount = 0, visibilityCount = 0, backCount = 0;
    std::string name;  // the scene object the live view is bound to
    bool live = false;
    std::uint64_t generation = 0;  // which view the callbacks belong to

    void clear();

    // The live view's callbacks (empty when none lives).
    engine::NativeWebView::Callbacks callbacks;
};

class ScriptedWebViewFactory : public engine::WebViewFactory {
public:
    explicit ScriptedWebViewFactory(engine::Engine& engine);
    std::unique_ptr<engine::NativeWebView> create(const std::string& name,
                                                  engine::NativeWebView::Callbacks callbacks) override;

    const WebViewRecord& record() const { return *record_; }
    WebViewRecord& record() { return *record_; }

    // Queue what a page would do; each arrives between frames, one at a
    // time. Nothing arrives while no view lives.
    void deliverMessage(std::string text);
    void deliverLoadError(std::string errorNumber);

private:
    engine::Engine& engine_;
    std::shared_ptr<WebViewRecord> record_;
};

}  // namespace platform::headless
