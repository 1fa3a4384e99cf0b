// Phone pages in the desktop window: the page has the keyboard focus
// while the window has it, mouse taps and drags reach a touch-only page as
// touches, the user agent is a phone's, and a canvas sized by
// devicePixelRatio is drawn at the pixels it is shown at when zoomed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackServer.h"
#include "Pixels.h"
#include "app/desktop/PhonePages.h"
#include "engine/Engine.h"
#include "platform/gtk/DesktopWindow.h"
#include "platform/webkitgtk/WebKitView.h"
#include "support/TempDir.h"
#include "support/WindowLoop.h"

namespace {

using platform::webkitgtk::AlertMode;
using platform::webkitgtk::WebKitView;
using platform::webkitgtk::WebKitViewConfig;
using platform::webkitgtk::WebKitViewFactory;

// Sends what the page sees of the device, and then every event it is
// given, as page messages.
constexpr const char* kReporterPage = R"(<!doctype html><meta charset='utf-8'>
<style>html,body{margin:0;height:100%} #pad{position:absolute;left:40px;top:60px;width:200px;height:200px;background:#48c}</style>
<body><div id='pad'></div><script>
var pad = document.getElementById('pad');
function say(t) { QuorvelBridge.send(t); }
say('device touch=' + ('ontouchstart' in window) + ' points=' + navigator.maxTouchPoints + ' focus=' + document.hasFocus());
['touchstart', 'touchmove', 'touchend'].forEach(function (type) {
  pad.addEventListener(type, function (e) {
    var t = e.changedTouches[0];
    say(type + ' touches=' + e.touches.length + ' target=' + t.target.id + ' x=' + Math.round(t.clientX) +
        ' y=' + Math.round(t.clientY) + ' native=' + (e instanceof TouchEvent));
    if (window.cancelTouches) e.preventDefault();
  });
});
['mousedown', 'mouseup', 'click'].forEach(function (type) { pad.addEventListener(type, function () { say(type); }); });
window.addEventListener('keydown', function (e) { say('key ' + e.key); });
window.addEventListener('blur', function (e) { if (e.target === window) say('blur'); });
window.addEventListener('focus', function (e) { if (e.target === window) say('focus'); });
</script>)";

class PhonePages : public ::testing::Test {
protected:
    void SetUp() override {
        engine_.log().setStderr(false);
        base_ = server_.start();
        server_.http().Get("/agent", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard<std::mutex> lock(agentLock_);
                serverAgent_ = req.get_header_value("User-Agent");
            }
            res.set_content("<!doctype html><script>QuorvelBridge.send('agent ' + navigator.userAgent);</script>",
                            "text/html");
        });
        server_.page("/touch", kReporterPage);
        window_ = std::make_unique<platform::gtk::DesktopWindow>(engine_, platform::gtk::DesktopWindowConfig{});
        window_->show();
    }
    void TearDown() override { testsupport::resetInOrder(view_, factory_, window_); }
    void makeView(const std::function<void(WebKitViewConfig&)>& configure = {}) {
        WebKitViewConfig config;
        config.allowedHosts = {base_};
        config.alerts = AlertMode::Dialog;
        config.showAlert = [this](const std::string& text, std::function<void()> done) {
            window_->alerts().show(text, std::move(done));
        };
        if (configure) configure(config);
        view_.reset();
        factory_ = std::make_unique<WebKitViewFactory>(engine_, window_->overlay(), window_->window(), config);
        engine::NativeWebView::Callbacks cb;
        cb.onMessage = [this](const std::string& m) { messages_.push_back(m); };
        view_ = factory_->create("WebViewPanel", cb);
    }
    WebKitView& webkit() { return *static_cast<WebKitView*>(view_.get()); }
    bool runUntil(const std::function<bool()>& done, double seconds = 15) {
        return testsupport::runWindowUntil(*window_, done, seconds);
    }
    bool said(const std::string& message) const {
        for (const auto& m : messages_)
            if (m == message) return true;
        return false;
    }
    bool awaitMessage(const std::string& message) {
        return runUntil([&] { return said(message); });
    }
    void load(const std::string& path, const std::string& firstMessagePrefix) {
        messages_.clear();
        view_->loadUrl(base_ + path);
        ASSERT_TRUE(runUntil([&] { return !messages_.empty() && messages_.front().rfind(firstMessagePrefix, 0) == 0; }))
            << path;
    }

    // Mouse events as the X server would send them to the web view, at a
    // point of the view (pixels).
    void mouse(GdkEventType type, double x, double y) {
        GtkWidget* w = GTK_WIDGET(webkit().widget());
        GdkWindow* target = gtk_widget_get_window(w);
        GdkEvent* e = gdk_event_new(type);
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(target));
        gdk_event_set_device(e, gdk_seat_get_pointer(seat));
        gdk_event_set_source_device(e, gdk_seat_get_pointer(seat));
        GtkAllocation a{};
        gtk_widget_get_allocation(w, &a);
        // The view's window may be its parent's: points are relative to it.
        const double ox = gtk_widget_get_has_window(w) ? 0 : a.x, oy = gtk_widget_get_has_window(w) ? 0 : a.y;
        if (type == GDK_MOTION_NOTIFY) {
            e->motion.window = GDK_WINDOW(g_object_ref(target));
            e->motion.x = x + ox;
            e->motion.y = y + oy;
            e->motion.state = GDK_BUTTON1_MASK;
            e->motion.time = ++time_;
        } else {
            e->button.window = GDK_WINDOW(g_object_ref(target));
            e->button.x = x + ox;
            e->button.y = y + oy;
            e->button.button = 1;
            e->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
            e->button.time = ++time_;
        }
        gtk_main_do_event(e);
        gdk_event_free(e);
        window_->runFor(0.05);
    }
    void key(guint keyval) {
        GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
        GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(window_->window()));
        e->key.window = GDK_WINDOW(g_object_ref(target));
        gdk_event_set_device(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_window_get_display(target))));
        e->key.keyval = keyval;
        e->key.time = ++time_;
        GdkKeymapKey* keys = nullptr;
        gint n = 0;
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_window_get_display(target)), keyval, &keys,
                                              &n) &&
            n > 0) {
            e->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        }
        g_free(keys);
        gtk_main_do_event(e);
        e->type = GDK_KEY_RELEASE;
        gtk_main_do_event(e);
        gdk_event_free(e);
    }

    testsupport::TempDir dir_;
    engine::Engine engine_;
    e2e::LoopbackServer server_;
    std::string base_;
    std::mutex agentLock_;
    std::string serverAgent_;
    std::unique_ptr<platform::gtk::DesktopWindow> window_;
    std::unique_ptr<WebKitViewFactory> factory_;
    std::unique_ptr<engine::NativeWebView> view_;
    std::vector<std::string> messages_;
    guint32 time_ = 1000;
};

TEST_F(PhonePages, ThePageHasTheKeysFromTheStartAndHearsTheWindowLoseAndRegainThem) {
    makeView();
    load("/touch", "device ");
    EXPECT_EQ(messages_.front(), "device touch=false points=0 focus=true") << "no click was needed";
    key(GDK_KEY_a);
    EXPECT_TRUE(awaitMessage("key a"));

    // Another window takes the focus (as when this one is minimised) and
    // gives it back.
    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(other);
    gtk_window_present(GTK_WINDOW(other));
    EXPECT_TRUE(awaitMessage("blur"));
    gtk_widget_destroy(other);
    gtk_window_present(window_->window());
    EXPECT_TRUE(awaitMessage("focus"));

    // An alert takes the keys while it shows; once it is answered the page
    // has them again.
    view_->evaluateJs("alert('接続に失敗しました。'); QuorvelBridge.send('answered');");
    ASSERT_TRUE(runUntil([&] { return window_->alerts().showing(); }));
    window_->alerts().answer();
    ASSERT_TRUE(awaitMessage("answered"));
    messages_.clear();
    window_->runFor(0.1);
    key(GDK_KEY_b);
    EXPECT_TRUE(awaitMessage("key b"));
}

TEST_F(PhonePages, ATouchOnlyPageReactsToAClickAndADrag) {
    makeView([](WebKitViewConfig& c) { c.touchEmulation = true; });
    load("/touch", "device ");
    EXPECT_EQ(messages_.front(), "device touch=true points=5 focus=true");

    // A click on the pad: one touch, on the pad, where the pointer was;
    // the page did not cancel it, so the mouse events follow as usual.
    mouse(GDK_BUTTON_PRESS, 100, 120);
    mouse(GDK_BUTTON_RELEASE, 100, 120);
    ASSERT_TRUE(awaitMessage("click"));
    const std::vector<std::string> tap(messages_.begin() + 1, messages_.end());
    EXPECT_EQ(tap,
              (std::vector<std::string>{"touchstart touches=1 target=pad x=100 y=120 native=true", "mousedown",
                                        "touchend touches=0 target=pad x=100 y=120 native=true", "mouseup", "click"}));

    // A drag that starts on the pad and leaves it: the moves and the end
    // still go to the pad, as a finger's touch stays with what it touched.
    // A page that cancels its touches gets no mouse events for them.
    view_->evaluateJs("window.cancelTouches = true; QuorvelBridge.send('cancelling');");
    ASSERT_TRUE(awaitMessage("cancelling"));
    messages_.clear();
    mouse(GDK_BUTTON_PRESS, 60, 80);
    mouse(GDK_MOTION_NOTIFY, 150, 90);
    mouse(GDK_MOTION_NOTIFY, 300, 400);
    mouse(GDK_BUTTON_RELEASE, 300, 400);
    ASSERT_TRUE(runUntil([&] { return messages_.size() >= 4; }));
    window_->runFor(0.2);
    EXPECT_EQ(messages_, (std::vector<std::string>{"touchstart touches=1 target=pad x=60 y=80 native=true",
                                                   "touchmove touches=1 target=pad x=150 y=90 native=true",
                                                   "touchmove touches=1 target=pad x=300 y=400 native=true",
                                                   "touchend touches=0 target=pad x=300 y=400 native=true"}));
}

TEST_F(PhonePages, WithoutTouchEmulationAClickIsAMouseClickOnly) {
    makeView([](WebKitViewConfig& c) { c.touchEmulation = false; });
    load("/touch", "device ");
    mouse(GDK_BUTTON_PRESS, 100, 120);
    mouse(GDK_BUTTON_RELEASE, 100, 120);
    ASSERT_TRUE(awaitMessage("click"));
    EXPECT_EQ(std::vector<std::string>(messages_.begin() + 1, messages_.end()),
              (std::vector<std::string>{"mousedown", "mouseup", "click"}));
}

TEST_F(PhonePages, TheUserAgentIsTheConfiguredOneInThePageAndOnTheWire) {
    const std::string phone = app::phoneUserAgent(engine::Platform::Android, "1.2.3");
    struct Case {
        std::string configured, applicationName, wanted;
    } cases[] = {
        {phone, "Quorvel", phone},     // the configured agent as it stands
        {"", "Quorvel", "Quorvel/9"},  // WebKit's own, naming the client at its end
    };
    for (const auto& c : cases) {
        makeView([&](WebKitViewConfig& config) {
            config.userAgent = c.configured;
            config.applicationName = c.applicationName;
            config.applicationVersion = "9";
        });
        load("/agent", "agent ");
        const std::string inPage = messages_.front().substr(6);
        std::lock_guard<std::mutex> lock(agentLock_);
        EXPECT_EQ(inPage, serverAgent_);
        if (c.configured.empty()) {
            EXPECT_EQ(inPage.substr(inPage.size() - c.wanted.size()), c.wanted) << inPage;
        } else {
            EXPECT_EQ(inPage, c.wanted);
        }
    }
}

TEST(PhoneUserAgent, APhonesAgentThatNamesTheClient) {
    struct Case {
        engine::Platform platform;
        std::vector<std::string> contains;
    } cases[] = {
        {engine::Platform::Android, {"Linux; Android ", " Mobile ", "AppleWebKit/"}},
        {engine::Platform::IPhone, {"(iPhone; CPU iPhone OS ", " Mobile/", "AppleWebKit/"}},
    };
    for (const auto& c : cases) {
        const std::string agent = app::phoneUserAgent(c.platform, "1.2.3");
        EXPECT_EQ(agent.rfind("Mozilla/5.0 (", 0), 0u) << agent;
        for (const auto& part : c.contains) EXPECT_NE(agent.find(part), std::string::npos) << agent;
        EXPECT_EQ(agent.substr(agent.size() - 14), " Quorvel/1.2.3") << agent;
    }
    EXPECT_EQ(app::phoneUserAgent(engine::Platform::Other, "1.2.3"), "") << "WebKit's own";

    EXPECT_TRUE(app::touchEmulationFor("auto", engine::Platform::Android));
    EXPECT_FALSE(app::touchEmulationFor("auto", engine::Platform::IPhone));
    EXPECT_FALSE(app::touchEmulationFor("off", engine::Platform::Android));
    EXPECT_TRUE(app::touchEmulationFor("on", engine::Platform::Other));
}

// A canvas sized by devicePixelRatio with stripes one canvas pixel wide
// along its top, drawn again on resize.
constexpr const char* kCanvasPage = R"(<!doctype html><meta charset='utf-8'>
<style>html,body{margin:0;background:#fff} canvas{display:block;width:200px;height:120px}</style>
<body><canvas id='c'></canvas><script>
function draw() {
  var c = document.getElementById('c'), r = devicePixelRatio;
  c.width = Math.round(200 * r);
  c.height = Math.round(120 * r);
  var g = c.getContext('2d');
  g.fillStyle = '#fff';
  g.fillRect(0, 0, c.width, c.height);
  g.fillStyle = '#000';
  for (var x = 0; x < c.width; x += 2) g.fillRect(x, 0, 1, Math.round(40 * r));
  g.setTransform(r, 0, 0, r, 0, 0);
  g.font = '15px sans-serif';
  g.fillText('Quorvel 冒険の書 1.0', 8, 66);
  g.lineWidth = 1 / r;
  g.beginPath(); g.arc(100, 96, 18, 0, 7); g.stroke();
  QuorvelBridge.send('drawn ' + r + ' ' + c.width);
}
draw();
addEventListener('resize', draw);
</script>)";

// How many horizontally neighbouring pixels of the stripes differ sharply,
// of all neighbours looked at (1: every canvas pixel a screen pixel).
double stripeSharpness(const e2e::Png& png, int width, int height) {
    int sharp = 0, all = 0;
    for (int y = height / 8; y < height * 7 / 8; ++y)
        for (int x = 2; x < width - 2; ++x) {
            const int a = static_cast<int>(png.at(x, y) & 255), b = static_cast<int>(png.at(x + 1, y) & 255);
            sharp += std::abs(a - b) > 160 ? 1 : 0;
            ++all;
        }
    return all > 0 ? static_cast<double>(sharp) / all : 0;
}

TEST_F(PhonePages, AtTwiceTheZoomACanvasDrawsAtTheScreensPixels) {
    server_.page("/canvas", kCanvasPage);
    makeView();
    load("/canvas", "drawn ");
    EXPECT_EQ(messages_.front(), "drawn 1 200");

    // The zoom changes: the page shown hears of it (a resize event) and
    // draws again at twice the pixels, which are then shown one to one.
    factory_->setPageZoom(2.0);
    ASSERT_TRUE(awaitMessage("drawn 2 400"));
    window_->runFor(0.3);
    const auto shot = dir_.path() / "zoomed-canvas.png";
    std::string error;
    ASSERT_TRUE(window_->saveScreenshot(shot.string(), error)) << error;
    if (const char* keep = std::getenv("QUORVEL_SHOTS_DIR"); keep != nullptr && *keep != '\0') {
        std::filesystem::copy_file(shot, std::filesystem::path(keep) / "zoomed-canvas.png",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    const e2e::Png png(shot.string());
    ASSERT_TRUE(png.ok());
    EXPECT_GT(stripeSharpness(png, 400, 80), 0.9);

    // A page loaded at that zoom has the ratio from its start.
    load("/canvas", "drawn ");
    EXPECT_EQ(messages_.front(), "drawn 2 400");
}

}  // namespace
