// The WebKitGTK web view in a real window: the page bridge, its origin
// check, script evaluation, load failures, alerts, margins and history.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "LoopbackServer.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "platform/gtk/DesktopWindow.h"
#include "platform/webkitgtk/WebKitView.h"
#include "support/ClosedPort.h"
#include "support/WindowLoop.h"

namespace {

using platform::webkitgtk::AlertMode;
using platform::webkitgtk::WebKitView;
using platform::webkitgtk::WebKitViewConfig;
using platform::webkitgtk::WebKitViewFactory;

std::string pageSending(const std::vector<std::string>& messages) {
    std::string js;
    for (const auto& m : messages) js += "QuorvelBridge.send('" + m + "');";
    return "<!doctype html><meta charset='utf-8'><body>test<script>" + js + "</script>";
}

class WebViewInWindow : public ::testing::Test {
protected:
    void SetUp() override {
        engine_.log().setStderr(false);
        allowedBase_ = allowed_.start();
        foreignBase_ = foreign_.start();
        window_ = std::make_unique<platform::gtk::DesktopWindow>(engine_, platform::gtk::DesktopWindowConfig{});
        window_->show();
        WebKitViewConfig config;
        config.allowedHosts = {allowedBase_, "http://127.0.0.1:1"};
        config.alerts = AlertMode::Record;
        // As the desktop host: page events are handed over at once when the
        // window can, else posted and delivered between frames.
        config.deliverNow = [this](const std::function<void()>& event) { return window_->deliverNow(event); };
        config.deliverEvents = [this] { window_->deliverEventsNow(); };
        factory_ = std::make_unique<WebKitViewFactory>(engine_, window_->overlay(), window_->window(), config);
        engine::NativeWebView::Callbacks cb;
        cb.onMessage = [this](const std::string& m) {
            EXPECT_TRUE(engine_.onMainThread());
            messages_.push_back(m);
        };
        cb.onLoadFail = [this](const std::string& code) { failures_.push_back(code); };
        cb.onLoadFinish = [this](const std::string& url) { finished_.push_back(url); };
        view_ = factory_->create("WebViewPanel", cb);
        engine_.trace().setSink([this](const std::string& line) { trace_.push_back(line); });
    }
    void TearDown() override { testsupport::resetInOrder(view_, factory_, window_); }

    // Runs the main loop until `done` holds or `seconds` passed.
    bool runUntil(const std::function<bool()>& done, double seconds = 15) {
        return testsupport::runWindowUntil(*window_, done, seconds);
    }
    bool traced(const std::string& needle) const {
        for (const auto& l : trace_)
            if (l.find(needle) != std::string::npos) return true;
        return false;
    }
    // Where the view's top edge is on the window, in pixels.
    int topInWindow() {
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(GTK_WIDGET(webkit().widget()), GTK_WIDGET(window_->window()), 0, 0, &x, &y);
        return y;
    }
    WebKitView& webkit() { return *static_cast<WebKitView*>(view_.get()); }

    engine::Engine engine_;
    e2e::LoopbackServer allowed_, foreign_;
    std::string allowedBase_, foreignBase_;
    std::unique_ptr<platform::gtk::DesktopWindow> window_;
    std::unique_ptr<WebKitViewFactory> factory_;
    std::unique_ptr<engine::NativeWebView> view_;
    std::vector<std::string> messages_, failures_, finished_, trace_;
};

TEST_F(WebViewInWindow, PageMessagesArriveInOrderAndScriptsReachThePage) {
    allowed_.page("/p", pageSending({"sess:abc", "name:%E5%89%A3", "menu:on", "url:"}));
    view_->loadUrl(allowedBase_ + "/p");
    ASSERT_TRUE(runUntil([&] { return messages_.size() >= 4; }));
    EXPECT_EQ(messages_, (std::vector<std::string>{"sess:abc", "name:%E5%89%A3", "menu:on", "url:"}));

    // A script evaluated in the page may call the bridge; non-ASCII and
    // non-string arguments come through as text.
    view_->evaluateJs(
        "QuorvelBridge.send('service_p:1,234'); QuorvelBridge.send('news:' + '冒険'); QuorvelBridge.send(42);");
    ASSERT_TRUE(runUntil([&] { return messages_.size() >= 7; }));
    EXPECT_EQ(messages_[4], "service_p:1,234");
    EXPECT_EQ(messages_[5], "news:冒険");
    EXPECT_EQ(messages_[6], "42");
}

TEST_F(WebViewInWindow, AMessageIsReadWithItsLengthNulsIncluded) {
    allowed_.page("/p", pageSending({"sess:a\\u0000b", "\\u0000", "name:%E5%89%A3\\u0000"}));
    view_->loadUrl(allowedBase_ + "/p");
    ASSERT_TRUE(runUntil([&] { return messages_.size() >= 3; }));
    using namespace std::string_literals;
    EXPECT_EQ(messages_, (std::vector<std::string>{"sess:a\0b"s, "\0"s, "name:%E5%89%A3\0"s}));
}

TEST_F(WebViewInWindow, AMessageWaitsBehindEventsAlreadyQueued) {
    // The first message's handler queues an event; the messages after it
    // are delivered behind that event, never ahead of it.
    std::vector<std::string> order;
    engine::NativeWebView::Callbacks cb;
    cb.onMessage = [&](const std::string& m) {
        order.push_back(m);
        if (m == "a:1") engine_.post([&] { order.push_back("event"); });
    };
    view_ = factory_->create("WebViewPanel", cb);
    allowed_.page("/p", pageSending({"a:1", "a:2", "a:3"}));
    view_->loadUrl(allowedBase_ + "/p");
    ASSERT_TRUE(runUntil([&] { return order.size() >= 4; }));
    EXPECT_EQ(order, (std::vector<std::string>{"a:1", "event", "a:2", "a:3"}));
}

TEST(DesktopWindowDelivery, AnEventRunsAtOnceOnlyBetweenFramesWithNothingQueued) {
    engine::Engine engine;
    engine.log().setStderr(false);
    platform::gtk::DesktopWindow window(engine, platform::gtk::DesktopWindowConfig{});
    int ran = 0;
    // Between frames, nothing queued: at once; not inside that delivery.
    EXPECT_TRUE(window.deliverNow([&] {
        ++ran;
        EXPECT_FALSE(window.deliverNow([&] { ADD_FAILURE() << "nested delivery"; }));
    }));
    EXPECT_EQ(ran, 1);
    // Behind a queued event: the caller posts it.
    engine.post([&] { ++ran; });
    EXPECT_FALSE(window.deliverNow([&] { ADD_FAILURE() << "ahead of a queued event"; }));
    window.deliverEventsNow();
    EXPECT_EQ(ran, 2);
    // Inside a frame: not at once.
    bool inFrame = true;
    engine.addLateHook([&] {
        if (inFrame) inFrame = window.deliverNow([&] { ADD_FAILURE() << "inside a frame"; });
    });
    window.show();
    ASSERT_TRUE(window.runFrames(2, 15));
    EXPECT_FALSE(inFrame);
    // An exception ends its event with an error line; the next one runs.
    engine::LogCapture log;
    EXPECT_TRUE(window.deliverNow([] { throw std::runtime_error("boom"); }));
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_NE(log.errors()[0].find("boom"), std::string::npos);
    EXPECT_TRUE(window.deliverNow([&] { ++ran; }));
    EXPECT_EQ(ran, 3);
}

TEST_F(WebViewInWindow, MessagesFromPagesOfOtherOriginsAreDropped) {
    engine::LogCapture log;
    foreign_.page("/evil", pageSending({"product_id:sp_100", "open_browser:http://127.0.0.1/x", "sess:stolen"}));
    allowed_.page("/good", pageSending({"gold:1"}));
    view_->loadUrl(foreignBase_ + "/evil");
    ASSERT_TRUE(runUntil([&] { return webkit().droppedMessages() >= 3; }));
    EXPECT_TRUE(messages_.empty());
    // One line a second per origin, however often the page posts.
    ASSERT_EQ(log.errors().size(), 1u);
    // The line names the origin, never the message.
    EXPECT_NE(log.errors()[0].find(foreignBase_), std::string::npos);
    EXPECT_EQ(log.errors()[0].find("sp_100"), std::string::npos);

    // The same view hears the configured host again after navigating there.
    view_->loadUrl(allowedBase_ + "/good");
    ASSERT_TRUE(runUntil([&] { return !messages_.empty(); }));
    EXPECT_EQ(messages_, std::vector<std::string>{"gold:1"});
}

TEST_F(WebViewInWindow, ForeignPageNavigatingToAnAllowedHostCannotSpeakBeforeItLeaves) {
    // The foreign page sends while it asks for an allowed address: its
    // messages are judged by the page that sent them, not the one coming.
    allowed_.page("/target", "<!doctype html><body>target");
    foreign_.page("/hop", "<!doctype html><body><script>location.href='" + allowedBase_ +
                              "/target'; for (let i = 0; i < 50; i++) QuorvelBridge.send('gold:' + i);</script>");
    view_->loadUrl(foreignBase_ + "/hop");
    ASSERT_TRUE(runUntil([&] { return !finished_.empty() && finished_.back().find("/target") != std::string::npos; }));
    window_->runFor(0.2);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(WebViewInWindow, AFrameOfAnotherOriginInsideAnAllowedPageIsNotHeard) {
    foreign_.page("/frame",
                  "<!doctype html><body><script>"
                  "window.webkit.messageHandlers.quorvel.postMessage('sess:frame');"
                  "window.webkit.messageHandlers.quorvel.postMessage({sess: 1});"
                  "window.webkit.messageHandlers.quorvel.postMessage(null);"
                  "QuorvelBridge.send('gold:frame');</script>");
    // The frame has no bridge function, and what it posts to the handler
    // itself (a string or not) lacks the bridge's token.
    allowed_.page("/host", "<!doctype html><body><iframe src='" + foreignBase_ +
                               "/frame'></iframe>"
                               "<script>setTimeout(function () { QuorvelBridge.send('url:host'); }, 500);</script>");
    view_->loadUrl(allowedBase_ + "/host");
    ASSERT_TRUE(runUntil([&] { return !messages_.empty(); }));
    window_->runFor(0.2);
    EXPECT_EQ(messages_, std::vector<std::string>{"url:host"});
    EXPECT_EQ(webkit().droppedMessages(), 3u);
}

TEST_F(WebViewInWindow, LoadFailuresBecomeErrorNumbers) {
    const testsupport::ClosedPort closed;  // connections to it are refused
    view_->loadUrl(closed.base() + "/menu.php?sess=abc");
    ASSERT_TRUE(runUntil([&] { return !failures_.empty(); }));
    EXPECT_EQ(failures_, std::vector<std::string>{"-6"});
    // No error page of WebKit's own is loaded for the failed address: the
    // client shows its own load-error state.
    window_->runFor(0.5);
    EXPECT_FALSE(std::any_of(finished_.begin(), finished_.end(),
                             [](const std::string& u) { return u.find("/menu.php") != std::string::npos; }));

    // A scheme the view cannot show is a failure outside the alert table.
    failures_.clear();
    view_->loadUrl("quorvel-nothing://page");
    ASSERT_TRUE(runUntil([&] { return !failures_.empty(); }));
    EXPECT_EQ(failures_, std::vector<std::string>{"-10"});
}

TEST_F(WebViewInWindow, ALoadInterruptedByANewOneReportsNothing) {
    allowed_.http().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        res.set_content("<p>slow", "text/html");
    });
    allowed_.page("/fast", pageSending({"url:fast"}));
    view_->loadUrl(allowedBase_ + "/slow");
    window_->runFor(0.2);
    view_->loadUrl(allowedBase_ + "/fast");
    ASSERT_TRUE(runUntil([&] { return !messages_.empty(); }));
    window_->runFor(1.6);
    EXPECT_TRUE(failures_.empty());
}

TEST_F(WebViewInWindow, AlertsAreTracedAndThePageGoesOn) {
    allowed_.page("/a",
                  "<!doctype html><script>alert('接続に失敗しました。'); QuorvelBridge.send('after:alert');</script>");
    view_->loadUrl(allowedBase_ + "/a");
    ASSERT_TRUE(runUntil([&] { return !messages_.empty(); }));
    EXPECT_EQ(messages_, std::vector<std::string>{"after:alert"});
    EXPECT_TRUE(traced("\"event\":\"alert\",\"text\":\"接続に失敗しました。\""));
}

TEST_F(WebViewInWindow, MarginsVisibilityAndHistory) {
    allowed_.page("/one", pageSending({"url:one"}));
    allowed_.page("/two", pageSending({"url:two"}));
    view_->setMargins(0, 54, 0, 49);
    view_->loadUrl(allowedBase_ + "/one");
    ASSERT_TRUE(runUntil([&] { return messages_.size() == 1; }));
    GtkAllocation a{};
    gtk_widget_get_allocation(GTK_WIDGET(webkit().widget()), &a);
    EXPECT_EQ(topInWindow(), 54);
    EXPECT_EQ(a.height, window_->height() - 54 - 49);
    EXPECT_EQ(a.width, window_->width());

    // Margins given at start-up size follow a resized window.
    factory_->setMarginScale(2.0);
    window_->runFor(0.1);
    EXPECT_EQ(topInWindow(), 108);

    view_->loadUrl(allowedBase_ + "/two");
    ASSERT_TRUE(runUntil([&] { return messages_.size() == 2; }));
    view_->goBack();
    ASSERT_TRUE(runUntil([&] { return messages_.size() == 3; }));
    EXPECT_EQ(messages_.back(), "url:one");

    view_->setVisible(false);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(webkit().widget())));
    view_->setVisible(true);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(webkit().widget())));
}

TEST_F(WebViewInWindow, EventsOfADestroyedViewAreNotDelivered) {
    allowed_.page("/p", pageSending({"a:1"}));
    view_->loadUrl(allowedBase_ + "/p");
    ASSERT_TRUE(runUntil([&] { return webkit().pageAllowed(); }));
    view_->evaluateJs("QuorvelBridge.send('late:1')");
    // Queue a message, then destroy the view before the engine delivers it.
    runUntil([&] { return engine_.hasPendingEvents() || messages_.size() >= 2; }, 5);
    view_.reset();
    engine_.dispatchEvents();
    window_->runFor(0.1);
    SUCCEED();  // no use of the destroyed view (the sanitizer build checks)
}

}  // namespace
