/*
 * Plays the part of a web page without one: calls on a view are counted and stored in a
 * WebViewRecord that the factory and its views share, and page events go back through that
 * record's callbacks. evaluateJs splits a script into calls, posts bridge calls to the engine as
 * messages and records alerts at once. The factory posts messages and load errors by the same
 * route, and the callbacks are looked up when the posted task runs, not when it is queued.
 * create() raises a generation number by which an old view can tell that it was replaced.
 */
#include "platform/headless/ScriptedWebView.h"

#include "engine/Trace.h"
#include "platform/headless/ScriptCalls.h"

namespace platform::headless {

namespace {

template <class T>
void remember(std::deque<T>& history, T value) {
    history.push_back(std::move(value));
    if (history.size() > WebViewRecord::kHistory) history.pop_front();
}

class ScriptedWebView : public engine::NativeWebView {
public:
    ScriptedWebView(engine::Engine& e, std::shared_ptr<WebViewRecord> record)
        : engine_(e), record_(std::move(record)), generation_(record_->generation) {}
    ~ScriptedWebView() override {
        // If view 2 is created before view 1 is destroyed, the record holds generation 2 and view
        // 1 holds 1, so view 2 keeps its callbacks and its live flag.
        if (record_->generation != generation_) return;  // a newer view took over
        record_->callbacks = {};
        record_->live = false;
    }

    void loadUrl(const std::string& url) override {
        ++record_->loadCount;
        remember(record_->loads, url);
    }

    void evaluateJs(const std::string& js) override {
        ++record_->scriptCount;
        remember(record_->scripts, js);
        // The script is recorded before it is parsed, so one that does not parse still counts and
        // shows in the history.
        auto calls = parseScriptCalls(js);
        if (!calls) return;
        for (auto& call : *calls) {
            if (call.function == engine::kBridgeFunction) {
                // Like a page: the bridge call reaches the app as a message
                // after the script has run, between frames.
                std::weak_ptr<WebViewRecord> weak = record_;
                engine_.post([weak, text = std::move(call.argument)] {
                    if (auto r = weak.lock(); r && r->callbacks.onMessage) r->callbacks.onMessage(text);
                });
            } else if (call.function == "alert" || call.function == "window.alert") {
                ++record_->alertCount;
                // The trace has to read the text before the next line moves it away.
                if (engine::traceEnabled()) engine::trace("alert", {{"text", call.argument}});
                remember(record_->alerts, std::move(call.argument));
            }
        }
    }

    void setMargins(int left, int top, int right, int bottom) override {
        ++record_->marginCount;
        record_->margins = {left, top, right, bottom};
    }

    void setVisible(bool visible) override {
        ++record_->visibilityCount;
        record_->visible = visible;
    }

    void goBack() override { ++record_->backCount; }

private:
    engine::Engine& engine_;
    std::shared_ptr<WebViewRecord> record_;
    std::uint64_t generation_;
};

}  // namespace

void WebViewRecord::clear() {
    // The reset below would wipe what ties the record to a living view, so callbacks, name, live
    // flag and generation are set aside first and put back after.
    auto keep = std::move(callbacks);
    auto keepName = std::move(name);
    const bool keepLive = live;
    const std::uint64_t keepGeneration = generation;
    *this = WebViewRecord{};
    callbacks = std::move(keep);
    name = std::move(keepName);
    live = keepLive;
    generation = keepGeneration;
}

ScriptedWebViewFactory::ScriptedWebViewFactory(engine::Engine& engine)
    : engine_(engine), record_(std::make_shared<WebViewRecord>()) {}

std::unique_ptr<engine::NativeWebView> ScriptedWebViewFactory::create(const std::string& name,
                                                                      engine::NativeWebView::Callbacks callbacks) {
    // This must come before the view is constructed, because its constructor copies the number.
    ++record_->generation;
    record_->callbacks = std::move(callbacks);
    record_->name = name;
    record_->live = true;
    return std::make_unique<ScriptedWebView>(engine_, record_);
}

void ScriptedWebViewFactory::deliverMessage(std::string text) {
    std::weak_ptr<WebViewRecord> weak = record_;
    engine_.post([weak, text = std::move(text)] {
        if (auto r = weak.lock(); r && r->callbacks.onMessage) r->callbacks.onMessage(text);
    });
}

void ScriptedWebViewFactory::deliverLoadError(std::string errorNumber) {
    std::weak_ptr<WebViewRecord> weak = record_;
    engine_.post([weak, code = std::move(errorNumber)] {
        if (auto r = weak.lock(); r && r->callbacks.onLoadFail) r->callbacks.onLoadFail(code);
    });
}

}  // namespace platform::headless
