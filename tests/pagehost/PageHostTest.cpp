// The page host: start-up, page addresses, layout of the chrome, the back
// key, load errors and the scripts it writes into the page.
#include "core/BuildSettings.h"
#include "core/DataManager.h"
#include "shop/PrimeManager.h"
#include "core/PlayerPrefsUtil.h"
#include "pagehost/WebViewManager.h"
#include "support/ClientFixture.h"

namespace {

using testsupport::ClientTest;

// Adds short ways to reach the page host, on top of the engine, backends and recorded web view
// from the client fixture. The helpers need buildScene() to have run, because the host, the panels
// and the first load exist only after it.
class PageHostTest : public ClientTest {
protected:
    WebViewManager& host() { return *WebViewManager::Instance(); }
    // The name must be that of an object in the scene, since the result of find is used unchecked.
    engine::Vec3 pos(const char* name) { return engine.scene().find(name)->transform().position(); }
    const std::string& lastLoad() { return view().loads.back(); }
};

TEST_F(PageHostTest, StartUpLoadsTheLandingPageWithTheStoredUserId) {
    // Uses its own engines because the scale and the stored id have to be in place before the
    // scene is built. Margins grow with the scale and lose the fraction: 143 * 1.5 = 214.5 gives
    // 214, and 131 * 1.5 = 196.5 gives 196. With no stored id the host uses "WV:init".
    struct Case {
        float scale;
        bool stored;
        int top, bottom;
        const char* uid;
    } cases[] = {{1.0f, false, 143, 131, "WV:init"}, {1.5f, true, 214, 196, "uid-42"}};
    for (const Case& c : cases) {
        engine::Engine e;
        e.log().setStderr(false);
        auto b = app::installHeadlessBackends(e);
        e.resources().setRoot(resources);
        // Has to come after e is created, as the setting goes to the current engine, and before
        // the scene is built, as the landing address carries it.
        if (c.stored) PlayerPrefsUtil::SaveString("webv_uid", "uid-42");
        app::buildMainScene(e, {c.scale});
        e.runFrame();
        WebViewManager& h = *WebViewManager::Instance();
        EXPECT_EQ(h.MarginTop(), c.top);
        EXPECT_EQ(h.MarginBottom(), c.bottom);
        EXPECT_EQ(h.WebViewUid(), c.uid);
        // Exactly one load: start-up must not fetch the landing page twice. It also guards the
        // index below.
        ASSERT_EQ(b.webView->record().loads.size(), 1u);
        EXPECT_EQ(b.webView->record().loads[0],
                  std::string("http://127.0.0.1:8180/sp/regist/land_catch.php?wv_app_ver=1&webv_uid=") + c.uid);
        EXPECT_EQ(b.webView->record().name, "WebViewPanel");
        EXPECT_TRUE(b.webView->record().visible);
        // The web view's object sits at the scene root, not under the host.
        engine::SceneObject* panel = e.scene().find("WebViewPanel");
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->parent(), nullptr);
        EXPECT_EQ(e.clock().targetFrameRate(), 60);
    }
}

// The stored id is kept whatever its text (the operator's ids may differ from
// ours): it is percent-encoded where it goes into the landing address.
TEST_F(PageHostTest, AnyStoredUserIdIsKeptAndEscapedInTheLandingAddress) {
    const std::string landing = "http://127.0.0.1:8180/sp/regist/land_catch.php?wv_app_ver=1&webv_uid=";
    // In "u1&sess=stolen#x" the & would begin a parameter of its own and the # would cut the
    // address off, so they become %26 and %23, with %3D for the =. Letters, digits, the marks -._~
    // and the colon stay as they are, and the long id shows that nothing is cut.
    const struct {
        std::string stored;
        std::string inAddress;
    } cases[] = {
        {"WV:init", "WV:init"},
        {"0123456789abcdef-._~:", "0123456789abcdef-._~:"},
        {std::string(20000, 'x'), std::string(20000, 'x')},
        {"u1&sess=stolen#x", "u1%26sess%3Dstolen%23x"},
        {"u 1/\xe3\x81\x82", "u%201%2F%E3%81%82"},
        {"u\n1", "u%0A1"},
    };
    for (const auto& c : cases) {
        engine::Engine e;
        e.log().setStderr(false);
        engine::LogCapture errors;
        auto b = app::installHeadlessBackends(e);
        e.resources().setRoot(resources);
        PlayerPrefsUtil::SaveString("webv_uid", c.stored);
        app::buildMainScene(e, {1.0f});
        e.runFrame();
        // The host keeps the plain text; escaping belongs to the address alone.
        EXPECT_EQ(WebViewManager::Instance()->WebViewUid(), c.stored);
        ASSERT_EQ(b.webView->record().loads.size(), 1u);
        EXPECT_EQ(b.webView->record().loads[0], landing + c.inAddress);
        // Start-up must not write back an escaped or replaced id.
        EXPECT_EQ(e.settings().getString("webv_uid"), c.stored);
        // front() is safe on the empty list of a passing run because gtest evaluates the streamed
        // message only when the check fails.
        EXPECT_TRUE(errors.errors().empty()) << errors.errors().front();
    }
}

TEST_F(PageHostTest, NamedPagesBecomeAddressesWithTheSessionKey) {
    buildScene();
    host().WebViewLoad("shop");
    EXPECT_EQ(lastLoad(), "http://127.0.0.1:8180/shop_linklist.php?sess=");  // no session key yet

    // The page hands over the session key as a message; loads after this one carry it in sess.
    message("sess:abc");
    struct Case {
        // Names must match exactly, so a capital letter or a trailing space makes the text a plain
        // address, which gets no session key. The shop is on the main web host, port 8180, and the
        // other named pages are on the game host, port 8181.
        const char* name;
        const char* address;
    } cases[] = {
        {"mypage", "http://127.0.0.1:8181/menu.php?sess=abc"},
        {"field", "http://127.0.0.1:8181/mv.php?sess=abc"},
        {"char_status", "http://127.0.0.1:8181/char_linklist.php?sess=abc"},
        {"guild", "http://127.0.0.1:8181/guild_linklist.php?sess=abc"},
        {"shop", "http://127.0.0.1:8180/shop_linklist.php?sess=abc"},
        {"other", "http://127.0.0.1:8181/other_linklist.php?sess=abc"},
        // Anything else is an address, unchanged.
        {"http://127.0.0.1:9/x?y=1", "http://127.0.0.1:9/x?y=1"},
        {"Shop", "Shop"},
        {"mypage ", "mypage "},
    };
    for (const Case& c : cases) {
        host().WebViewLoad(c.name);
        EXPECT_EQ(lastLoad(), c.address) << c.name;
    }
}

TEST_F(PageHostTest, BuildSettingsChangeTheHosts) {
    // The settings are shared by the whole process, so they are copied here and put back at the
    // end. The checks between are EXPECT and not ASSERT, because an early return would skip the
    // restore.
    BuildSettings saved = BuildSettings::current();
    BuildSettings::current().gameHost = "http://127.0.0.1:7001";
    BuildSettings::current().mainWebHost = "http://127.0.0.1:7000";
    // Comes after the hosts are changed, as building the scene already loads the landing page from
    // mainWebHost.
    buildScene();
    EXPECT_EQ(view().loads[0].rfind("http://127.0.0.1:7000/sp/regist/", 0), 0u);
    host().WebViewLoad("guild");
    EXPECT_EQ(lastLoad(), "http://127.0.0.1:7001/guild_linklist.php?sess=");
    BuildSettings::current() = saved;
}

TEST_F(PageHostTest, LoadErrorsBecomeAlertsAndHideTheView) {
    buildScene();
    // Codes arrive as text. Those that are no number, such as "12abc" and the empty text, or too
    // large for a 32-bit int, are treated like an unknown code: no alert, and the page stays in
    // view.
    struct Case {
        const char* code;
        const char* alert;  // null: none, the view stays visible
    } cases[] = {
        {"-2", "接続に失敗しました。"},
        {"-6", "接続に失敗しました。"},
        {"-1004", "接続に失敗しました。"},
        {"-1005", "接続に失敗しました。"},
        {"-1006", "接続に失敗しました。"},
        {"-1009", "接続に失敗しました。"},
        {"-8", "接続がタイムアウトしました。"},
        {"-1001", "接続がタイムアウトしました。"},
        {"-3", nullptr},
        {"0", nullptr},
        {"12abc", nullptr},
        {"", nullptr},
        {"99999999999", nullptr},
    };
    for (const Case& c : cases) {
        host().WebViewLoad("mypage");  // visible again
        const auto alertsBefore = view().alertCount;
        backends.webView->deliverLoadError(c.code);
        // Delivering the error is not enough; the host acts on it in the next frame.
        frames(1);
        if (c.alert != nullptr) {
            // ASSERT, because the next line reads the newest alert, which would be an older one if
            // none had been added.
            ASSERT_EQ(view().alertCount, alertsBefore + 1) << c.code;
            EXPECT_EQ(view().alerts.back(), c.alert);
            EXPECT_FALSE(view().visible) << c.code;
        } else {
            EXPECT_EQ(view().alertCount, alertsBefore) << c.code;
            EXPECT_TRUE(view().visible) << c.code;
        }
    }
    // Two errors before one frame: only the later one counts.
    host().WebViewLoad("mypage");
    const auto alerts = view().alertCount;
    // This code alone would show the timeout alert and hide the view; the "-3" after it replaces
    // it.
    backends.webView->deliverLoadError("-8");
    backends.webView->deliverLoadError("-3");
    // Two frames, so that an error kept in a queue would show up as well.
    frames(2);
    EXPECT_TRUE(view().visible);
    EXPECT_EQ(view().alertCount, alerts);
}

TEST_F(PageHostTest, BackKeyGoesBackOncePerPressOnAndroidOnly) {
    buildScene();
    for (auto p : {engine::Platform::Android, engine::Platform::IPhone, engine::Platform::Other}) {
        engine.app().platform = p;
        // The number of steps back expected for one press; the other platforms ignore the key.
        const unsigned presses = p == engine::Platform::Android ? 1u : 0u;
        auto before = view().backCount;
        // Held for several frames, with the host repeating its key-down.
        engine.input().setKey(engine::Key::Escape, true);
        frames(3);
        // A second key-down with no key-up between is still the same press.
        engine.input().setKey(engine::Key::Escape, true);
        frames(2);
        engine.input().setKey(engine::Key::Escape, false);
        frames(2);
        EXPECT_EQ(view().backCount - before, presses) << engine::platformName(p);
        // A tap shorter than a frame (down and up between two frames) is a press too.
        before = view().backCount;
        engine.input().setKey(engine::Key::Escape, true);
        // The key is already up when the frame runs, so a host that looked only at the key's
        // present state would miss the tap.
        engine.input().setKey(engine::Key::Escape, false);
        frames(2);
        EXPECT_EQ(view().backCount - before, presses) << engine::platformName(p);
        // Two presses, two steps.
        before = view().backCount;
        for (int i = 0; i < 2; ++i) {
            engine.input().setKey(engine::Key::Escape, true);
            // A frame after each change keeps the two presses apart.
            frames(1);
            engine.input().setKey(engine::Key::Escape, false);
            frames(1);
        }
        EXPECT_EQ(view().backCount - before, 2 * presses) << engine::platformName(p);
    }
}

TEST_F(PageHostTest, HiddenMenuMovesPanelsFurtherOnEveryLoad) {
    buildScene();
    message("menu:on");
    // Taken while the menu is shown; later positions are measured from these.
    const engine::Vec3 header = pos("HeaderPanel"), footer = pos("FooterPanel"), news = pos("NewsArea");
    EXPECT_EQ(header, host().HeaderStartPos());
    EXPECT_EQ(view().margins, (platform::headless::WebViewRecord::Margins{0, 143, 0, 131}));

    message("menu:off");
    message("menu:off");  // already hidden: no further move
    // With the menu hidden the page may use the whole screen, so the space kept for the header and
    // footer is given up.
    EXPECT_EQ(view().margins, (platform::headless::WebViewRecord::Margins{0, 0, 0, 0}));
    host().WebViewLoad("mypage");
    // After hiding, hiding again and one load, the panels stand exactly 2000 from their places,
    // the header up and the other two down. A second move from the repeated message would show as
    // 4000.
    EXPECT_EQ(pos("HeaderPanel"), header + engine::Vec3(0, 2000, 0));
    EXPECT_EQ(pos("FooterPanel"), footer - engine::Vec3(0, 2000, 0));
    EXPECT_EQ(pos("NewsArea"), news - engine::Vec3(0, 2000, 0));
    EXPECT_TRUE(view().visible);

    message("menu:on");
    message("menu:on");
    // Showing the menu puts the panels back on their exact start positions, and the repeated
    // message does not push them past these.
    EXPECT_EQ(pos("HeaderPanel"), header);
    EXPECT_EQ(pos("FooterPanel"), footer);
    EXPECT_EQ(pos("NewsArea"), news);
    EXPECT_EQ(view().margins, (platform::headless::WebViewRecord::Margins{0, 143, 0, 131}));
    // Showing or hiding loads nothing and leaves the visibility alone.
    const auto loads = view().loadCount, vis = view().visibilityCount;
    message("menu:off");
    EXPECT_EQ(view().loadCount, loads);
    EXPECT_EQ(view().visibilityCount, vis);
}

TEST_F(PageHostTest, LoadWhileTheStoreIsBusyIsDroppedButLaidOut) {
    buildScene();
    // A recovery inventory asked: the store owes its answer until the
    // next frame (this host has no store, and says so then).
    PrimeManager& prime = *DataManager::Instance()->primeManager;
    // isPrime is set by this request and cleared when the answer comes, so the load below meets a
    // busy store without a real purchase.
    prime.ReceiptRequest();
    ASSERT_TRUE(prime.isPrime);
    const auto loads = view().loadCount;
    // Sets the recorded state to hidden by hand. The view being visible after the dropped load
    // then shows that the rest of WebViewLoad still ran.
    backends.webView->record().visible = false;
    host().WebViewLoad("mypage");
    EXPECT_EQ(view().loadCount, loads);
    EXPECT_TRUE(view().visible);
    frames(1);
    ASSERT_FALSE(prime.isPrime);
    host().WebViewLoad("mypage");
    // The dropped load was not kept for later: after the store is free, the count rises by one,
    // for the new call alone.
    EXPECT_EQ(view().loadCount, loads + 1);
}

TEST_F(PageHostTest, ScriptsCarryAnyTextIntoThePageExactly) {
    buildScene();
    // Each text has something that could end or break a script's string: quotes, a backslash, line
    // breaks, or the separator U+2028. The "c" is a literal of its own because \xA8c would be read
    // as one longer escape.
    const std::string texts[] = {"service_p:1,234", "name:it's \"q\" \\ end",
                                 "footer_news:a\nb\r\xE2\x80\xA8"
                                 "c",
                                 "gold:');alert('x"};
    for (const std::string& t : texts) {
        host().WebViewCallback(t);
        frames(1);
        // The text goes out in a script and comes back as a page message, so an equal record
        // proves the whole round trip. The record has the frame count from before frames(1), hence
        // the minus one.
        EXPECT_EQ(
            traced("page_message").back(),
            engine::TraceFields({{"frame", engine.clock().frameCount() - 1}, {"event", "page_message"}, {"text", t}})
                .dump());
    }
    EXPECT_EQ(host().service_p, "1,234");
    // What follows the key's colon is stored as it is, even when it looks like code.
    EXPECT_EQ(host().char_gold, "');alert('x");
    EXPECT_EQ(view().alertCount, 0u);  // no text broke out of its literal

    host().WebViewPopup("it's done\n");
    EXPECT_EQ(view().alerts.back(), "it's done\n");
    // The script holds the escaped form, with a backslash before the quote and the line break
    // written as \n, while the alert above shows the plain text again.
    EXPECT_EQ(view().scripts.back(), "alert('it\\'s done\\n');");
}

}  // namespace
