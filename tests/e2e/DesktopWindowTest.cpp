// The desktop window as a player meets it: page alerts drawn in the window
// in the game's style, and closing the window while one is open.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "LoopbackServer.h"
#include "Minimise.h"
#include "NamedWidget.h"
#include "Pixels.h"
#include "engine/Engine.h"
#include "platform/gtk/DesktopWindow.h"
#include "platform/gtk/PressHold.h"
#include "platform/gtk/PurchaseDialog.h"
#include "platform/webkitgtk/WebKitView.h"
#include "support/TempDir.h"
#include "support/WindowLoop.h"

namespace {

using platform::webkitgtk::WebKitViewConfig;
using platform::webkitgtk::WebKitViewFactory;

class DesktopWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_.log().setStderr(false);
        base_ = server_.start();
        window_ = std::make_unique<platform::gtk::DesktopWindow>(engine_, platform::gtk::DesktopWindowConfig{});
        window_->show();
        WebKitViewConfig config;
        config.allowedHosts = {base_};
        config.showAlert = [this](const std::string& text, std::function<void()> done) {
            window_->alerts().show(text, std::move(done));
        };
        factory_ = std::make_unique<WebKitViewFactory>(engine_, window_->overlay(), window_->window(), config);
        engine::NativeWebView::Callbacks cb;
        cb.onMessage = [this](const std::string& m) { messages_.push_back(m); };
        view_ = factory_->create("WebViewPanel", cb);
    }
    void TearDown() override { testsupport::resetInOrder(view_, factory_, window_); }
    bool runUntil(const std::function<bool()>& done, double seconds = 15) {
        return testsupport::runWindowUntil(*window_, done, seconds);
    }
    // Gold pixels of the alert's frame in the middle third of the window's height.
    int goldInTheMiddle() { return e2e::goldInTheMiddle(*window_, (dir_.path() / "shot.png").string()); }

    testsupport::TempDir dir_;
    engine::Engine engine_;
    e2e::LoopbackServer server_;
    std::string base_;
    std::unique_ptr<platform::gtk::DesktopWindow> window_;
    std::unique_ptr<WebKitViewFactory> factory_;
    std::unique_ptr<engine::NativeWebView> view_;
    std::vector<std::string> messages_;
};

TEST_F(DesktopWindowTest, AlertIsDrawnInTheWindowAndThePageWaitsForItsOk) {
    server_.page("/a",
                 "<!doctype html><meta charset='utf-8'><body style='background:#fff'><script>"
                 "QuorvelBridge.send('before'); alert('接続に失敗しました。'); QuorvelBridge.send('after');"
                 "</script>");
    view_->loadUrl(base_ + "/a");
    ASSERT_TRUE(runUntil([&] { return window_->alerts().showing(); }));
    EXPECT_EQ(window_->alerts().text(), "接続に失敗しました。");
    window_->runFor(0.3);
    EXPECT_EQ(messages_, std::vector<std::string>{"before"});  // the page's script waits

    // The alert is part of the window: the screenshot shows its gold frame
    // over the (white) page.
    EXPECT_GT(goldInTheMiddle(), 200);

    // The back key answers it like its OK button; the page goes on.
    GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
    key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window_->window()))));
    key->key.keyval = GDK_KEY_Escape;
    gtk_main_do_event(key);
    gdk_event_free(key);
    EXPECT_FALSE(window_->alerts().showing());
    ASSERT_TRUE(runUntil([&] { return messages_.size() == 2; }));
    EXPECT_EQ(messages_.back(), "after");
    EXPECT_FALSE(engine_.input().getKey(engine::Key::Escape));  // not also a back key press
    EXPECT_EQ(goldInTheMiddle(), 0);
}

TEST_F(DesktopWindowTest, AlertsWaitTheirTurnAndClosingTheWindowAnswersThem) {
    server_.page("/a", "<!doctype html><body><script>alert('one'); alert('two'); QuorvelBridge.send('done');</script>");
    view_->loadUrl(base_ + "/a");
    ASSERT_TRUE(runUntil([&] { return window_->alerts().showing(); }));
    EXPECT_EQ(window_->alerts().text(), "one");
    ASSERT_TRUE(window_->alerts().answer());
    ASSERT_TRUE(runUntil([&] { return window_->alerts().text() == "two"; }));

    // The window's close button works while an alert is open: the session
    // ends, the alert is answered so the page is not left waiting.
    gtk_window_close(window_->window());
    for (int i = 0; i < 50 && !window_->closed(); ++i) gtk_main_iteration_do(FALSE);
    EXPECT_TRUE(window_->closed());
    EXPECT_FALSE(window_->alerts().showing());
}

// The shown widget of that name in `w`, or null.
GtkWidget* namedButton(GtkWidget* w, const char* name) { return e2e::named(w, name, true); }

// A second click of a double click (or an Enter) that lands on an alert or
// the purchase sheet just after it opened does not answer it; a press once
// the moment has passed does. (The hold is set long for the first part, so
// a slow machine cannot let the press through.)
TEST_F(DesktopWindowTest, AlertsAndTheSheetIgnorePressesAndEnterRightAfterTheyOpen) {
    using platform::gtk::PressHold;
    PressHold::setSeconds(60);
    int answered = 0;
    window_->alerts().show(
        "購入処理が完了しました。", [&] { ++answered; }, "SP 500 の購入が反映されました。");
    GtkWidget* top = GTK_WIDGET(window_->window());
    GtkWidget* ok = namedButton(top, "AlertOkButton");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(namedButton(top, "SupportButton"), nullptr) << "no support button without asking";
    gtk_button_clicked(GTK_BUTTON(ok));
    gtk_widget_activate(ok);  // what Enter does on the focused OK
    window_->runFor(0.05);
    EXPECT_TRUE(window_->alerts().showing());
    EXPECT_EQ(answered, 0);
    const std::string shot = (dir_.path() / "held.png").string();
    std::string error;
    ASSERT_TRUE(window_->saveScreenshot(shot, error)) << error;
    if (const char* keep = std::getenv("QUORVEL_SHOTS_DIR"); keep != nullptr && *keep != '\0') {
        std::filesystem::copy_file(shot, std::filesystem::path(keep) / "double-click-leaves-the-alert.png",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    PressHold::setSeconds(0.05);
    window_->runFor(0.1);
    gtk_button_clicked(GTK_BUTTON(ok));
    EXPECT_FALSE(window_->alerts().showing());
    EXPECT_EQ(answered, 1);

    PressHold::setSeconds(60);
    platform::gtk::PurchaseDialog sheet(window_->overlay());
    std::vector<bool> answers;
    sheet.show({"サービスポイント 500", "¥600", 500, 25}, [&](bool buy) { answers.push_back(buy); });
    gtk_button_clicked(GTK_BUTTON(sheet.button(true)));
    EXPECT_TRUE(sheet.showing()) << "a stray click does not buy";
    PressHold::setSeconds(0.05);
    window_->runFor(0.1);
    gtk_button_clicked(GTK_BUTTON(sheet.button(false)));
    EXPECT_EQ(answers, std::vector<bool>{false});
    PressHold::setSeconds(PressHold::kDefaultSeconds);
}

// A primary button event on the chrome's canvas at (x, y).
void clickEvent(GtkWidget* canvas, GdkEventType type, double x, double y) {
    GdkEvent* ev = gdk_event_new(type);
    ev->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(canvas)));
    ev->button.button = GDK_BUTTON_PRIMARY;
    ev->button.x = x;
    ev->button.y = y;
    gdk_event_set_device(ev, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(ev);
    gdk_event_free(ev);
}

TEST_F(DesktopWindowTest, AFooterButtonLooksPressedWhileHeld) {
    const char* names[6] = {"MyPageButton", "QuestButton", "CharacterButton",
                            "GuildButton",  "ShopButton",  "OhterButton"};
    window_->setChromeSource([&](platform::gtk::ChromeModel& m) {
        m.scale = 0.6f;
        m.footer.panel.present = true;
        for (int i = 0; i < 6; ++i) m.footer.buttons[i].object = names[i];
    });
    std::vector<std::string> events;
    window_->setPointerHandler([&](const std::string& object, platform::gtk::PointerEvent e) {
        events.push_back(object + (e == platform::gtk::PointerEvent::Press     ? ":press"
                                   : e == platform::gtk::PointerEvent::Release ? ":release"
                                                                               : ":click"));
    });
    ASSERT_TRUE(window_->runFrames(2));
    ASSERT_EQ(window_->width(), 432);
    const double x = 432.0 / 6 * 1.5, y = 768 - 20;  // the quest button
    const auto redraws = window_->chromeRedraws();
    clickEvent(window_->canvas(), GDK_BUTTON_PRESS, x, y);
    // Drawn pressed at once, before the next frame.
    EXPECT_TRUE(window_->chrome().footer.buttons[1].pressed);
    EXPECT_FALSE(window_->chrome().footer.buttons[0].pressed);
    EXPECT_GT(window_->chromeRedraws(), redraws);
    ASSERT_TRUE(window_->runFrames(3));
    EXPECT_TRUE(window_->chrome().footer.buttons[1].pressed);  // still held
    clickEvent(window_->canvas(), GDK_BUTTON_RELEASE, x, y);
    EXPECT_FALSE(window_->chrome().footer.buttons[1].pressed);
    EXPECT_EQ(events, (std::vector<std::string>{"QuestButton:press", "QuestButton:release", "QuestButton:click"}));
}

TEST_F(DesktopWindowTest, ALongPageShowsNoScrollBar) {
    server_.page("/long",
                 "<!doctype html><body style='margin:0;background:#fff'><div style='height:5000px'></div>"
                 "<script>addEventListener('load', function () { QuorvelBridge.send('loaded'); });</script>");
    view_->loadUrl(base_ + "/long");
    ASSERT_TRUE(runUntil([&] { return !messages_.empty(); }));
    window_->runFor(0.3);
    const std::string shot = (dir_.path() / "long.png").string();
    std::string error;
    ASSERT_TRUE(window_->saveScreenshot(shot, error)) << error;
    const e2e::Png png(shot);
    ASSERT_TRUE(png.ok());
    // The page's right edge is page, top to bottom: no bar, no indicator.
    const int w = png.width(), h = png.height();
    EXPECT_EQ(png.count(0xffffff, w - 16, 0, w, h, 0), 16 * h);
}

TEST_F(DesktopWindowTest, AnAnimatingPageCostsNoChromePaintingAndTheChromeStaysDrawn) {
    window_->setChromeSource([](platform::gtk::ChromeModel& m) {
        m.scale = 0.6f;
        m.header.panel.present = m.footer.panel.present = m.news.panel.present = true;
        m.header.gold = "12,800";
    });
    // A page that redraws itself every frame, between the menu's bands.
    view_->setMargins(0, 86, 0, 79);
    server_.page(
        "/anim",
        "<!doctype html><body style='margin:0;background:#fff'><canvas id=c width=40 height=40></canvas>"
        "<script>let n=0;function f(){const g=document.getElementById('c').getContext('2d');"
        "g.fillStyle=(n++%2)?'#f00':'#00f';g.fillRect(0,0,40,40);"
        "if(n%30==0)QuorvelBridge.send('frames');requestAnimationFrame(f);}requestAnimationFrame(f);</script>");
    window_->setPageWidget(GTK_WIDGET(static_cast<platform::webkitgtk::WebKitView*>(view_.get())->widget()));
    view_->loadUrl(base_ + "/anim");
    ASSERT_TRUE(runUntil([&] { return !messages_.empty(); }));
    const auto paints = window_->chromePaints(), skipped = window_->chromePaintsSkipped();
    // 30 more page frames.
    ASSERT_TRUE(runUntil([&] { return messages_.size() >= 2; }));
    // The page's frames reached the canvas below it, and were not painted.
    EXPECT_GT(window_->chromePaints() - paints, 0u);
    EXPECT_EQ(window_->chromePaints() - paints, window_->chromePaintsSkipped() - skipped);

    // What a player sees: the page in its place, the header and footer
    // around it (the chrome's dark navy, not the page's white).
    const std::string shot = (dir_.path() / "anim.png").string();
    std::string error;
    ASSERT_TRUE(window_->saveScreenshot(shot, error)) << error;
    const e2e::Png png(shot);
    ASSERT_TRUE(png.ok());
    EXPECT_GT(png.count(0xffffff, 0, 300, 432, 500, 8), 432 * 200 * 9 / 10);
    EXPECT_EQ(png.count(0xffffff, 0, 0, 432, 80, 8), 0);
    EXPECT_EQ(png.count(0xffffff, 0, 700, 432, 768, 8), 0);

    // Without the page shown the chrome draws its whole canvas again.
    view_->setVisible(false);
    window_->runFor(0.2);
    ASSERT_TRUE(window_->saveScreenshot(shot, error)) << error;
    const e2e::Png hidden(shot);
    EXPECT_EQ(hidden.count(0xffffff, 0, 300, 432, 500, 8), 0);
}

TEST_F(DesktopWindowTest, ACoveredOrMinimisedWindowSlowsItsFramesAndStillHearsThePage) {
    server_.page("/p", "<!doctype html><body><script>QuorvelBridge.send('loaded');</script>");
    view_->loadUrl(base_ + "/p");
    ASSERT_TRUE(runUntil([&] { return !messages_.empty(); }));
    EXPECT_FALSE(window_->inBackground());
    struct Case {
        const char* how;
        std::function<void()> hide, show;
    };
    GtkWidget* cover = nullptr;
    const Case cases[] = {
        {"covered by another window",
         [&] {
             cover = gtk_window_new(GTK_WINDOW_POPUP);
             gtk_window_move(GTK_WINDOW(cover), 0, 0);
             gtk_window_resize(GTK_WINDOW(cover), 2000, 2000);
             gtk_widget_show(cover);
         },
         [&] { gtk_widget_destroy(std::exchange(cover, nullptr)); }},
        {"minimised", [&] { e2e::minimiseLikeAWindowManager(window_->window(), true); },
         [&] { e2e::minimiseLikeAWindowManager(window_->window(), false); }},
    };
    for (const Case& c : cases) {
        c.hide();
        ASSERT_TRUE(runUntil([&] { return window_->inBackground(); }, 5)) << c.how;
        // Frames go on, slowly; a page message is handled when it comes.
        ASSERT_TRUE(window_->runFrames(2, 5)) << c.how;
        messages_.clear();
        view_->evaluateJs("QuorvelBridge.send('still here')");
        ASSERT_TRUE(runUntil([&] { return !messages_.empty(); }, 5)) << c.how;
        EXPECT_EQ(messages_.front(), "still here") << c.how;
        c.show();
        ASSERT_TRUE(runUntil([&] { return !window_->inBackground(); }, 5)) << c.how;
    }
}

// Asks for the frames while `asking` is set, as work that waits on later
// frames does.
class FrameAsker : public engine::Component {
public:
    bool asking = false;

protected:
    void Update() override {
        if (asking) engine::Engine::current().wantFrames();
    }
};

TEST_F(DesktopWindowTest, AStillWindowSlowsItsFramesAndWhateverHappensBringsThemBack) {
    server_.page("/p", "<!doctype html><body><script>QuorvelBridge.send('loaded');</script>");
    view_->loadUrl(base_ + "/p");
    ASSERT_TRUE(runUntil([&] { return !messages_.empty(); }));
    ASSERT_TRUE(runUntil([&] { return window_->still(); }, 10)) << "a page at rest";
    EXPECT_FALSE(window_->inBackground());
    bool stillInAFrame = false;
    window_->setFrameHandler([&] { stillInAFrame = stillInAFrame || window_->still(); });

    // A page message is delivered when it comes, and the frames after it
    // run at the full rate.
    messages_.clear();
    view_->evaluateJs("QuorvelBridge.send('hello')");
    ASSERT_TRUE(runUntil([&] { return !messages_.empty(); }, 5));
    EXPECT_EQ(messages_.front(), "hello");
    EXPECT_FALSE(window_->still());
    ASSERT_TRUE(runUntil([&] { return window_->still(); }, 10));

    // A key, wherever it goes (here as the X server would hand it over).
    GdkDisplay* display = gdk_display_get_default();
    GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
    key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window_->window()))));
    key->key.keyval = GDK_KEY_Shift_L;
    key->key.time = GDK_CURRENT_TIME;
    gdk_event_set_device(key, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gdk_display_put_event(display, key);
    gdk_event_free(key);
    ASSERT_TRUE(runUntil([&] { return !window_->still(); }, 5));
    ASSERT_TRUE(runUntil([&] { return window_->still(); }, 10));

    // Waits counted in frames get every frame at the full rate.
    stillInAFrame = false;
    ASSERT_TRUE(window_->runFrames(40, 5));
    EXPECT_FALSE(stillInAFrame);

    // So does a component that asks for the frames, for as long as it asks.
    auto& asker = engine_.scene().createObject("Asker").addComponent<FrameAsker>();
    asker.asking = true;
    ASSERT_TRUE(runUntil([&] { return !window_->still(); }, 5));
    const std::uint64_t from = window_->framesRun();
    stillInAFrame = false;
    ASSERT_TRUE(runUntil(
        [&] { return window_->framesRun() >= from + 2 * platform::gtk::DesktopWindow::kStillAfterFrames; }, 10));
    EXPECT_FALSE(stillInAFrame);
    asker.asking = false;
    EXPECT_TRUE(runUntil([&] { return window_->still(); }, 10));
    window_->setFrameHandler(nullptr);
}

TEST(DesktopWindowLayout, ThePhoneShapedScreenAndTheFirstWindowSize) {
    using platform::gtk::ScreenRect;
    struct Screen {
        int w, h;
        ScreenRect expected;
    };
    for (const Screen& c : {Screen{432, 768, {0, 0, 432, 768}}, Screen{1080, 1920, {0, 0, 1080, 1920}},
                            Screen{1280, 720, {437, 0, 405, 720}}, Screen{1920, 1080, {656, 0, 608, 1080}},
                            Screen{400, 900, {0, 0, 400, 900}}}) {  // taller than 9:16: all of it
        EXPECT_EQ(platform::gtk::phoneScreen(c.w, c.h), c.expected) << c.w << "x" << c.h;
    }
    struct Fit {
        int w, h, workW, workH, frame, fitW, fitH;
    };
    for (const Fit& c : {Fit{432, 768, 1280, 1024, 0, 432, 768},     // fits as asked
                         Fit{432, 768, 1366, 768, 0, 432, 768},      // exactly, with no title bar
                         Fit{432, 768, 1366, 740, 48, 389, 692},     // a panel and a title bar
                         Fit{1080, 1920, 1280, 1024, 0, 576, 1024},  // --height 1920 on a 1024 screen
                         Fit{1280, 720, 1024, 768, 0, 1024, 576}}) {
        int w = c.w, h = c.h;
        platform::gtk::fitWindowSize(w, h, c.workW, c.workH, c.frame);
        EXPECT_EQ(w, c.fitW) << c.w << "x" << c.h << " in " << c.workW << "x" << c.workH;
        EXPECT_EQ(h, c.fitH) << c.w << "x" << c.h << " in " << c.workW << "x" << c.workH;
        EXPECT_LE(h + c.frame, c.workH);
    }
}

// Notes how the window stood when the scene's first frame started it.
class StartProbe : public engine::Component {
public:
    explicit StartProbe(GtkWidget* window) : window_(window) {}
    int starts = 0;
    bool mappedAtStart = true;

protected:
    void Start() override {
        ++starts;
        mappedAtStart = gtk_widget_get_mapped(window_) != FALSE;
    }

private:
    GtkWidget* window_;
};

// The scene's first frame (where the page's view is made and its first page
// asked for) runs as the window is shown, before it maps, so the web process
// starts while the window is realised. A later show runs no frame of its
// own, and the frames after the first keep their pace.
TEST(DesktopWindowStart, TheFirstFrameRunsBeforeTheWindowMaps) {
    engine::Engine engine;
    engine.log().setStderr(false);
    platform::gtk::DesktopWindow window(engine, platform::gtk::DesktopWindowConfig{});
    auto& probe = engine.scene().createObject("Probe").addComponent<StartProbe>(GTK_WIDGET(window.window()));
    EXPECT_EQ(probe.starts, 0);
    window.show();
    EXPECT_EQ(window.framesRun(), 1u);
    EXPECT_EQ(probe.starts, 1);
    EXPECT_FALSE(probe.mappedAtStart);
    window.show();
    EXPECT_EQ(window.framesRun(), 1u);
    ASSERT_TRUE(window.runFrames(2, 5));
    EXPECT_EQ(window.framesRun(), 3u);
    EXPECT_EQ(probe.starts, 1);
}

TEST(DesktopWindowIdentity, TheWindowCarriesTheAppsIconAndApplication) {
    const char* src = std::getenv("QUORVEL_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    engine::Engine engine;
    engine.log().setStderr(false);
    GtkApplication* application = gtk_application_new("net.quorvel.Client.Test", G_APPLICATION_NON_UNIQUE);
    ASSERT_TRUE(g_application_register(G_APPLICATION(application), nullptr, nullptr));
    platform::gtk::DesktopWindowConfig config;
    config.application = application;
    config.iconFile = std::string(src) + "/resources/app/net.quorvel.Client.png";
    {
        platform::gtk::DesktopWindow window(engine, config);
        EXPECT_EQ(gtk_window_get_application(window.window()), application);
        GdkPixbuf* icon = gtk_window_get_icon(window.window());
        ASSERT_NE(icon, nullptr);
        GdkPixbuf* shipped = gdk_pixbuf_new_from_file(config.iconFile.c_str(), nullptr);
        ASSERT_NE(shipped, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(icon), gdk_pixbuf_get_width(shipped));
        g_object_unref(shipped);
    }
    {
        // Without the file (not installed next to the program) the icon
        // theme's icon of the app's name is asked for.
        config.iconFile = std::string(src) + "/resources/app/no-such-icon.png";
        platform::gtk::DesktopWindow window(engine, config);
        EXPECT_STREQ(gtk_window_get_icon_name(window.window()), "net.quorvel.Client");
    }
    g_object_unref(application);
}

}  // namespace
