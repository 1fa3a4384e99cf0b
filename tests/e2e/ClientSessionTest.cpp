// The desktop client as a player runs it: the quorvel program in a real
// window against the quorvel-sandbox server (or small in-test servers),
// driven by a scenario; the assertions read the trace it writes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "LoopbackServer.h"
#include "Pixels.h"
#include "engine/Url.h"
#include "support/ClosedPort.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

fs::path buildDir() {
    const char* b = std::getenv("QUORVEL_BUILD_DIR");
    return b != nullptr ? fs::path(b) : fs::current_path();
}

struct Session {
    std::vector<Json> events;
    int exitStatus = -1;

    std::vector<Json> all(const std::string& event) const {
        std::vector<Json> out;
        for (const auto& e : events)
            if (e.value("event", "") == event) out.push_back(e);
        return out;
    }
    // The value of the last page message that began with `key`, among the
    // events before index `upTo`.
    std::string lastMessage(const std::string& key, std::size_t upTo = SIZE_MAX) const {
        std::string v;
        for (std::size_t i = 0; i < events.size() && i < upTo; ++i) {
            if (events[i].value("event", "") != "page_message") continue;
            const std::string t = events[i].value("text", "");
            if (t.rfind(key, 0) == 0) v = t.substr(key.size());
        }
        return v;
    }
    bool hasMessage(const std::string& text) const {
        for (const auto& e : all("page_message"))
            if (e.value("text", "") == text) return true;
        return false;
    }
    // Index of the first event of that kind with that field value, from `from`.
    std::ptrdiff_t find(const std::string& event, const std::string& field, const Json& value,
                        std::size_t from = 0) const {
        for (std::size_t i = from; i < events.size(); ++i)
            if (events[i].value("event", "") == event && events[i].contains(field) && events[i][field] == value)
                return static_cast<std::ptrdiff_t>(i);
        return -1;
    }
};

class ClientSession : public ::testing::Test {
protected:
    // Runs the client with `scenario` against the given hosts and returns its trace.
    Session play(const std::string& scenario, const std::string& mainHost, const std::string& gameHost,
                 const std::vector<std::string>& extra = {}) {
        const fs::path trace = dir_.path() / "trace.jsonl";
        const std::vector<std::string> argv = clientArgv(scenario, "session", mainHost, gameHost, extra);
        testsupport::Process client;
        Session s;
        if (!client.start(argv)) {
            ADD_FAILURE() << "cannot start " << argv[0];
            return s;
        }
        s.exitStatus = client.wait(90);
        std::ifstream in(trace);
        for (std::string line; std::getline(in, line);) s.events.push_back(Json::parse(line, nullptr, false));
        return s;
    }

    // The command line of a client session: the scenario is written to
    // <name>.scn, the trace goes to <name>.jsonl beside it (the trace of
    // play() is trace.jsonl).
    std::vector<std::string> clientArgv(const std::string& scenario, const std::string& name,
                                        const std::string& mainHost, const std::string& gameHost,
                                        const std::vector<std::string>& extra) {
        const fs::path scn = dir_.path() / (name + ".scn");
        std::ofstream(scn) << scenario;
        const fs::path trace = dir_.path() / (name == "session" ? "trace.jsonl" : name + ".jsonl");
        std::vector<std::string> argv = {(buildDir() / "src/app/quorvel").string(),
                                         "--main-web-host",
                                         mainHost,
                                         "--game-host",
                                         gameHost,
                                         "--data-dir",
                                         (dir_.path() / "data").string(),
                                         "--scenario",
                                         scn.string(),
                                         "--trace",
                                         trace.string(),
                                         "--record-alerts",
                                         "--quiet"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::vector<std::string> env = env_;
        if (!display_.empty()) env.push_back("DISPLAY=" + display_);
        if (!env.empty()) {
            env.insert(env.begin(), "/usr/bin/env");
            argv.insert(argv.begin(), env.begin(), env.end());
        }
        return argv;
    }

    // Starts the sandbox server on free ports; false when it does not come up.
    bool startSandbox() {
        const std::string bin = (buildDir() / "sandbox/quorvel-sandbox").string();
        if (!sandbox_.start({bin, "--main-port", "0", "--game-port", "0", "--shop-port", "0", "--memory", "--quiet"},
                            testsupport::Sink::pipe()))
            return false;
        const std::string line = sandbox_.readLine(20);
        // "sandbox: main=URL game=URL shop=URL ca=PATH"
        auto field = [&](const std::string& key) {
            const auto at = line.find(" " + key + "=");
            if (at == std::string::npos) return std::string();
            const auto begin = at + key.size() + 2;
            return line.substr(begin, line.find(' ', begin) - begin);
        };
        main_ = field("main");
        game_ = field("game");
        return !main_.empty() && !game_.empty();
    }

    // Runs the next sessions on an X server of their own with one screen of
    // that size; false when none can start.
    bool ownDisplay(const std::string& size) {
        if (!fs::exists("/usr/bin/Xvfb")) return false;
        if (!xvfb_.start({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", size + "x24", "-nolisten", "tcp"},
                         testsupport::Sink::pipe()))
            return false;
        const std::string number = xvfb_.readLine(20);
        if (number.empty()) return false;
        display_ = ":" + number;
        return true;
    }

    // The last window_layout event of a session.
    static Json layout(const Session& s) {
        const auto all = s.all("window_layout");
        return all.empty() ? Json() : all.back();
    }

    testsupport::TempDir dir_;
    testsupport::Process sandbox_, xvfb_;
    std::string main_, game_, display_;
    std::vector<std::string> env_;  // extra environment of the clients
};

TEST_F(ClientSession, LandingFooterClickAndBackKeyAgainstTheSandbox) {
    ASSERT_TRUE(startSandbox());
    const fs::path shot = dir_.path() / "window.png";
    const Session s = play(
        "seconds 4\n"
        "click QuestButton\n"
        "seconds 3\n"
        "snapshot field\n"
        "key down escape\n"
        "frames 1\n"
        "key up escape\n"
        "seconds 3\n",
        main_, game_, {"--platform", "android", "--screenshot", shot.string()});
    ASSERT_EQ(s.exitStatus, 0);

    // The landing page of the main web host, with the device's first id
    // ("WV:init", a secret in the trace like any id).
    const std::string landing = main_ + "/sp/regist/land_catch.php?wv_app_ver=1&webv_uid=<7 bytes>";
    ASSERT_GE(s.find("page_load", "url", landing), 0);
    ASSERT_GE(s.find("page_loaded", "url", landing), 0);

    // Its messages reached the page host, and the header shows them.
    const auto snapAt = s.find("snapshot", "label", "field");
    ASSERT_GE(snapAt, 0);
    const auto upTo = static_cast<std::size_t>(snapAt);
    const std::string session = s.lastMessage("sess:", upTo);
    ASSERT_FALSE(session.empty());
    EXPECT_TRUE(s.hasMessage("menu:on"));
    const Json& widgets = s.events[upTo]["widgets"];
    EXPECT_EQ(widgets["GoldText"], s.lastMessage("gold:", upTo));
    EXPECT_EQ(widgets["ServicePointText"], s.lastMessage("service_p:", upTo));
    EXPECT_EQ(widgets["NameText"], engine::urlUnescape(s.lastMessage("name:", upTo)));
    EXPECT_EQ(widgets["JobText"], engine::urlUnescape(s.lastMessage("job:", upTo)));
    EXPECT_EQ(widgets["LevelText"], s.lastMessage("lv:", upTo));
    EXPECT_EQ(widgets["QuestButton"], "Images/icon_quest_on");

    // The footer's quest button loaded the field page with the session key.
    const std::string field = game_ + "/mv.php?sess=" + session;
    const auto clicked = s.find("page_load", "url", field);
    ASSERT_GE(clicked, 0);
    ASSERT_GE(s.find("page_loaded", "url", field), clicked);

    // The back key (android) went back to the landing page.
    const auto back = s.find("back", "event", "back", static_cast<std::size_t>(clicked));
    ASSERT_GE(back, 0);
    EXPECT_GE(s.find("page_loaded", "url", landing, static_cast<std::size_t>(back)), back);

    // The screenshot is a PNG of the whole window.
    std::ifstream png(shot, std::ios::binary);
    char sig[8] = {};
    png.read(sig, 8);
    EXPECT_EQ(std::string(sig + 1, 3), "PNG");
}

TEST_F(ClientSession, OneTapOfTheBackKeyGoesBackOnePage) {
    ASSERT_TRUE(startSandbox());
    // Landing page, then the quest page, then the character page; an
    // ordinary 80 ms tap of the back key, then time for any further steps.
    const Session s = play(
        "seconds 4\n"
        "click QuestButton\n"
        "seconds 2\n"
        "click CharacterButton\n"
        "seconds 2\n"
        "key down escape\n"
        "seconds 0.08\n"
        "key up escape\n"
        "seconds 2\n",
        main_, game_, {"--platform", "android"});
    ASSERT_EQ(s.exitStatus, 0);
    const auto backs = s.all("back");
    ASSERT_EQ(backs.size(), 1u);
    const auto back = s.find("back", "event", "back");
    // The page shown after the step back is the quest page, not the landing page.
    std::string after;
    for (std::size_t i = static_cast<std::size_t>(back); i < s.events.size(); ++i)
        if (s.events[i].value("event", "") == "page_loaded") after = s.events[i].value("url", "");
    EXPECT_NE(after.find("/mv.php?sess="), std::string::npos) << after;
}

TEST_F(ClientSession, UnreachableGameHostShowsTheConnectionAlertAndHidesTheView) {
    ASSERT_TRUE(startSandbox());
    const testsupport::ClosedPort deadGame;  // connections to it are refused
    const Session s = play("seconds 4\nclick MyPageButton\nseconds 3\nsnapshot after\n", main_, deadGame.base());
    ASSERT_EQ(s.exitStatus, 0);

    const auto failed = s.find("load_error", "code", "-6");
    ASSERT_GE(failed, 0);
    const auto alert = s.find("alert", "text", "接続に失敗しました。", static_cast<std::size_t>(failed));
    ASSERT_GE(alert, 0);
    EXPECT_GE(s.find("visibility", "visible", false, static_cast<std::size_t>(failed)), failed);
    EXPECT_EQ(s.all("snapshot").at(0)["web_view"]["visible"], false);
}

TEST_F(ClientSession, AfterALoadFailureRetryLoadsThePageAgainAndTheFooterStillWorks) {
    ASSERT_TRUE(startSandbox());
    const Session s = play(
        "seconds 4\n"
        "click QuestButton\n"
        "seconds 2\n"
        "load_error -6\n"
        "seconds 0.5\n"
        "snapshot failed\n"
        "click RetryButton\n"
        "seconds 2\n"
        "snapshot retried\n"
        "load_error -6\n"
        "seconds 0.5\n"
        "click MyPageButton\n"
        "seconds 2\n",
        main_, game_);
    ASSERT_EQ(s.exitStatus, 0);
    const auto failed = s.find("load_error", "code", "-6");
    ASSERT_GE(failed, 0);
    const auto shown = s.find("failure_panel", "shown", true, static_cast<std::size_t>(failed));
    ASSERT_GE(shown, 0);
    const auto snapFailed = s.find("snapshot", "label", "failed");
    EXPECT_EQ(s.events.at(static_cast<std::size_t>(snapFailed))["web_view"]["visible"], false);
    EXPECT_GT(snapFailed, shown);

    // The retry loads the quest page again: the same address, loaded, shown.
    const std::string quest = game_ + "/mv.php?sess=" + s.lastMessage("sess:");
    const auto reload = s.find("page_load", "url", quest, static_cast<std::size_t>(snapFailed));
    ASSERT_GE(reload, 0);
    EXPECT_GE(s.find("page_loaded", "url", quest, static_cast<std::size_t>(reload)), reload);
    const auto hidden = s.find("failure_panel", "shown", false, static_cast<std::size_t>(snapFailed));
    ASSERT_GE(hidden, 0);
    const auto snapRetried = s.find("snapshot", "label", "retried");
    EXPECT_EQ(s.events.at(static_cast<std::size_t>(snapRetried))["web_view"]["visible"], true);

    // Failed again, a footer tap loads its page as always and the panel goes.
    const auto again = s.find("failure_panel", "shown", true, static_cast<std::size_t>(snapRetried));
    ASSERT_GE(again, 0);
    EXPECT_GE(
        s.find("page_load", "url", game_ + "/menu.php?sess=" + s.lastMessage("sess:"), static_cast<std::size_t>(again)),
        again);
    EXPECT_GE(s.find("failure_panel", "shown", false, static_cast<std::size_t>(again)), again);
}

// A load that a server holds without answering ends at the load deadline in
// the client's own error state: the timeout alert, the view hidden and the
// retry panel, never WebKit's error page. A retry that stalls again keeps the
// panel (no page behind it, no footer button lit) until it fails the same way.
TEST_F(ClientSession, AStalledLoadEndsAtItsDeadlineInTheClientsOwnErrorState) {
    ASSERT_TRUE(startSandbox());
    const testsupport::ClosedPort stalled(testsupport::ClosedPort::Mode::Stalls);
    const fs::path shot = dir_.path() / "stalled.png";
    const Session s = play(
        "seconds 4\nclick MyPageButton\nseconds 3\nsnapshot failed\nclick RetryButton\nseconds 1\n"
        "snapshot retrying\nseconds 2.5\nsnapshot failed again\n",
        main_, stalled.base(), {"--load-deadline", "1.5", "--screenshot", shot.string()});
    ASSERT_EQ(s.exitStatus, 0);
    ASSERT_EQ(s.all("load_deadline").size(), 2u);
    const auto failed = s.find("load_error", "code", "-8");
    ASSERT_GE(failed, 0);
    EXPECT_GE(s.find("alert", "text", "接続がタイムアウトしました。", static_cast<std::size_t>(failed)), failed);
    EXPECT_GE(s.find("failure_panel", "shown", true, static_cast<std::size_t>(failed)), failed);
    for (const char* label : {"failed", "failed again"}) {
        const auto snap = s.find("snapshot", "label", label);
        ASSERT_GE(snap, 0) << label;
        EXPECT_EQ(s.events.at(static_cast<std::size_t>(snap))["web_view"]["visible"], false) << label;
    }
    // The panel stays through the retry's load.
    const auto retrying = s.find("snapshot", "label", "retrying");
    ASSERT_GE(retrying, 0);
    EXPECT_LT(s.find("failure_panel", "shown", false, static_cast<std::size_t>(failed)), 0);
    // WebKit's error page never loads in place of the page.
    for (const auto& e : s.all("page_loaded")) EXPECT_EQ(e.value("url", "").find(stalled.base()), std::string::npos);
    const e2e::Png png(shot.string());
    ASSERT_TRUE(png.ok());
    if (const char* keep = std::getenv("QUORVEL_SHOTS_DIR"); keep != nullptr && *keep != '\0') {
        fs::copy_file(shot, fs::path(keep) / "stalled-load-error-state.png", fs::copy_options::overwrite_existing);
    }
}

// A failed load is no step of the back history: after a page that failed
// twice (its retry too), one back key press goes from the shop page, the
// last page shown, to the landing page.
TEST_F(ClientSession, FailedLoadsAreNoStepsOfTheBackHistory) {
    ASSERT_TRUE(startSandbox());
    const testsupport::ClosedPort deadGame;
    const Session s = play(
        "seconds 4\nclick ShopButton\nseconds 3\nclick MyPageButton\nseconds 2\nclick RetryButton\nseconds 2\n"
        "key down escape\nframes 2\nkey up escape\nseconds 3\n",
        main_, deadGame.base());
    ASSERT_EQ(s.exitStatus, 0);
    ASSERT_EQ(s.all("load_error").size(), 2u);
    const auto back = s.find("back", "event", "back");
    ASSERT_GE(back, 0);
    bool landing = false;
    for (std::size_t i = static_cast<std::size_t>(back); i < s.events.size(); ++i) {
        const Json& e = s.events[i];
        EXPECT_NE(e.value("event", ""), "load_error") << "the back key went to a failed load";
        if (e.value("event", "") == "page_loaded" && e.value("url", "").find("land_catch.php") != std::string::npos)
            landing = true;
    }
    EXPECT_TRUE(landing);
}

// Pixels of the lit icons' gold (warm and bright) in a region of a screenshot.
int litGold(const e2e::Png& png, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(png.height(), y1); ++y)
        for (int x = std::max(0, x0); x < std::min(png.width(), x1); ++x) {
            const unsigned c = png.at(x, y);
            const int r = static_cast<int>(c >> 16), g = static_cast<int>((c >> 8) & 255),
                      b = static_cast<int>(c & 255);
            n += (r > 150 && g > 100 && r >= g && r - b > 80) ? 1 : 0;
        }
    return n;
}

TEST_F(ClientSession, AfterALoadFailureNoFooterButtonStaysLit) {
    ASSERT_TRUE(startSandbox());
    const fs::path shot = dir_.path() / "failed.png";
    const Session s = play("seconds 4\nclick QuestButton\nseconds 2\nload_error -6\nseconds 0.5\n", main_, game_,
                           {"--screenshot", shot.string()});
    ASSERT_EQ(s.exitStatus, 0);
    ASSERT_GE(s.find("failure_panel", "shown", true), 0);
    // The quest page had lit its button; with no page shown it is drawn
    // like the others (its lit icon and glow have some 450 gold pixels).
    const e2e::Png png(shot.string());
    ASSERT_TRUE(png.ok());
    ASSERT_EQ(png.width(), 432);
    const int footerTop = png.height() - static_cast<int>(93 * 0.6);
    const int cell = png.width() / 6;
    EXPECT_LT(litGold(png, cell, footerTop, 2 * cell, png.height()), 150);
    if (const char* keep = std::getenv("QUORVEL_SHOTS_DIR"); keep != nullptr && *keep != '\0') {
        fs::copy_file(shot, fs::path(keep) / "load-error-page-state.png", fs::copy_options::overwrite_existing);
    }
}

TEST_F(ClientSession, PagesOfAnotherOriginCannotDriveTheClient) {
    e2e::LoopbackServer mainHost, foreign;
    const std::string foreignBase = foreign.start();
    foreign.page("/offer",
                 "<!doctype html><body>offer<script>"
                 "QuorvelBridge.send('gold:999,999'); QuorvelBridge.send('open_browser:http://127.0.0.1:9/');"
                 "</script>");
    mainHost.page("/sp/regist/land_catch.php",
                  "<!doctype html><body><script>QuorvelBridge.send('sess:fromlanding');"
                  "setTimeout(function () { location.href = '" +
                      foreignBase + "/offer'; }, 200);</script>");
    const std::string mainBase = mainHost.start();
    const Session s = play("seconds 4\n", mainBase, mainBase);
    ASSERT_EQ(s.exitStatus, 0);

    EXPECT_TRUE(s.hasMessage("sess:<11 bytes>"));  // the trace shows the key by its size
    ASSERT_GE(s.find("page_loaded", "url", foreignBase + "/offer"), 0);
    EXPECT_EQ(s.all("bridge_dropped").size(), 2u);
    EXPECT_TRUE(s.lastMessage("gold:").empty());
    EXPECT_TRUE(s.all("url_opened").empty());
}

TEST_F(ClientSession, CookiesAndWebStorageLastAcrossRuns) {
    e2e::LoopbackServer mainHost;
    mainHost.page("/sp/regist/land_catch.php",
                  "<!doctype html><body><script>"
                  "QuorvelBridge.send('url:cookie=' + document.cookie + ';local=' + localStorage.getItem('k'));"
                  "document.cookie = 'q=1; max-age=86400; path=/'; localStorage.setItem('k', 'v');"
                  "</script>");
    const std::string base = mainHost.start();
    const Session first = play("seconds 2\n", base, base);
    ASSERT_EQ(first.exitStatus, 0);
    EXPECT_TRUE(first.hasMessage("url:cookie=;local=null"));
    const Session second = play("seconds 2\n", base, base);
    ASSERT_EQ(second.exitStatus, 0);
    EXPECT_TRUE(second.hasMessage("url:cookie=q=1;local=v"));
    EXPECT_TRUE(fs::exists(dir_.path() / "data" / "web" / "cookies.sqlite"));
}

// A page that tells how wide it is laid out, in CSS pixels.
const char* kWidthPage =
    "<!doctype html><meta charset='utf-8'><body><script>"
    "QuorvelBridge.send('menu:on');"
    "addEventListener('load', function () { QuorvelBridge.send('url:w=' + window.innerWidth); });</script>";

TEST_F(ClientSession, LandscapeWindowShowsAPhoneShapedScreenOnABackdrop) {
    e2e::LoopbackServer host;
    host.page("/sp/regist/land_catch.php", kWidthPage);
    const std::string base = host.start();
    const fs::path shot = dir_.path() / "landscape.png";
    const Session s =
        play("seconds 3\n", base, base, {"--width", "1280", "--height", "720", "--screenshot", shot.string()});
    ASSERT_EQ(s.exitStatus, 0);
    const Json l = layout(s);
    EXPECT_EQ(l["window"], Json::array({1280, 720}));
    EXPECT_EQ(l["screen"], Json::array({437, 0, 405, 720}));
    // The page is zoomed with the chrome: laid out as wide as on the
    // reference phone.
    EXPECT_NEAR(l["page_zoom"].get<double>(), 0.9375, 1e-9);
    EXPECT_TRUE(s.hasMessage("url:w=432"));

    // Beside the screen only the dark backdrop; the screen's chrome is in it.
    const e2e::Png png(shot.string());
    ASSERT_TRUE(png.ok());
    ASSERT_EQ(png.width(), 1280);
    int bright = 0;
    for (int y = 0; y < 720; y += 8)
        for (int x : {0, 200, 430, 850, 1100, 1279}) {
            const unsigned c = png.at(x, y);
            bright += ((c >> 16) & 255) + ((c >> 8) & 255) + (c & 255) > 3 * 40 ? 1 : 0;
        }
    EXPECT_EQ(bright, 0);
    // The footer's top gold line runs across the screen, not the window.
    const int footerLine = 720 - static_cast<int>(93 * 0.5625);
    EXPECT_GT(png.count(0xe4bf62, 437, footerLine - 4, 842, footerLine + 4, 60), 50);
    EXPECT_EQ(png.count(0xe4bf62, 0, footerLine - 4, 430, footerLine + 4, 60), 0);
}

TEST_F(ClientSession, LargeWindowZoomsThePageAndATallOneFitsTheScreen) {
    e2e::LoopbackServer host;
    host.page("/sp/regist/land_catch.php", kWidthPage);
    const std::string base = host.start();

    // 1080 x 1920 where it fits: the page at 250 %, as wide as on the phone.
    if (ownDisplay("1200x2000")) {
        const Session big = play("seconds 3\n", base, base, {"--width", "1080", "--height", "1920"});
        ASSERT_EQ(big.exitStatus, 0);
        const Json l = layout(big);
        EXPECT_EQ(l["window"], Json::array({1080, 1920}));
        EXPECT_NEAR(l["page_zoom"].get<double>(), 2.5, 1e-9);
        EXPECT_TRUE(big.hasMessage("url:w=432"));
        xvfb_.stop();
        display_.clear();
    } else {
        ADD_FAILURE() << "cannot start an X server of 1200x2000";
    }

    // On this 1280 x 1024 screen --height 1920 would put the footer off
    // screen: the window fits the screen's height, still 9:16.
    const Session fitted = play("seconds 2\n", base, base, {"--width", "1080", "--height", "1920"});
    ASSERT_EQ(fitted.exitStatus, 0);
    const Json l = layout(fitted);
    EXPECT_LE(l["window"][1].get<int>(), 1024);
    EXPECT_EQ(l["window"], Json::array({576, 1024}));
    EXPECT_NEAR(l["page_zoom"].get<double>(), 0.8 / 0.6, 1e-9);
}

TEST_F(ClientSession, PagesSeeAPhonesAgentAndTouchAsTheOptionsSay) {
    e2e::LoopbackServer host;
    std::mutex lock;
    std::string onTheWire;
    host.http().Get("/sp/regist/land_catch.php", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> g(lock);
            onTheWire = req.get_header_value("User-Agent");
        }
        res.set_content(
            "<!doctype html><body><script>QuorvelBridge.send('agent:' + navigator.userAgent);"
            "QuorvelBridge.send('touch:' + ('ontouchstart' in window) + ' ' + navigator.maxTouchPoints);"
            "</script>",
            "text/html");
    });
    const std::string base = host.start();
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> agentHas;
        std::string touch;
    } cases[] = {
        {{}, {"Android", " Mobile ", "Quorvel/"}, "true 5"},  // android, the default platform
        {{"--platform", "iphone"}, {"iPhone", " Mobile/", "Quorvel/"}, "false 0"},
        {{"--user-agent", "Tester/2", "--touch", "off"}, {"Tester/2"}, "false 0"},
    };
    for (const auto& c : cases) {
        const Session s = play("seconds 2\n", base, base, c.options);
        ASSERT_EQ(s.exitStatus, 0);
        const std::string agent = s.lastMessage("agent:");
        for (const auto& part : c.agentHas) EXPECT_NE(agent.find(part), std::string::npos) << agent;
        std::lock_guard<std::mutex> g(lock);
        EXPECT_EQ(agent, onTheWire);
        EXPECT_EQ(s.lastMessage("touch:"), c.touch) << agent;
    }
}

TEST_F(ClientSession, AProgressLineShowsWhileAPageLoads) {
    e2e::LoopbackServer host;
    host.page("/sp/regist/land_catch.php",
              "<!doctype html><body><script>QuorvelBridge.send('menu:on');"
              "QuorvelBridge.send('sess:s1');</script>");
    // The my page answers late, so the session ends while it loads.
    host.http().Get("/menu.php", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(4000));
        res.set_content("<p>late", "text/html");
    });
    const std::string base = host.start();
    const fs::path shot = dir_.path() / "loading.png";
    const Session s = play("seconds 2\nclick MyPageButton\nseconds 1.5\n", base, base, {"--screenshot", shot.string()});
    ASSERT_EQ(s.exitStatus, 0);
    // The landing page's load lit the line and it went when the page was
    // loaded; the my page's load lit it again.
    const auto lines = s.all("progress_line");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0]["shown"], true);
    EXPECT_EQ(lines[1]["shown"], false);
    EXPECT_EQ(lines.back()["shown"], true);
    const auto landed = s.find("page_loaded", "event", "page_loaded");
    ASSERT_GE(landed, 0);
    EXPECT_LT(s.find("progress_line", "shown", true), landed);
    const auto clicked = s.find("page_load", "url", base + "/menu.php?sess=<2 bytes>");
    ASSERT_GE(clicked, 0);
    EXPECT_GT(s.find("progress_line", "shown", true, static_cast<std::size_t>(clicked)), clicked);

    // In the screenshot the line is a bright gold stroke at the header's
    // lower edge (143 units down at scale 0.6), at least partly across.
    const e2e::Png png(shot.string());
    ASSERT_TRUE(png.ok());
    const int edge = static_cast<int>(143 * 0.6);
    EXPECT_GT(png.count(0xf0d890, 0, edge - 2, 60, edge + 2, 60), 10);
    // The my page sent nothing for well over half a second: the line moves
    // on its own.
    EXPECT_GT(s.find("progress_line_moving", "event", "progress_line_moving", static_cast<std::size_t>(clicked)),
              clicked);
    if (const char* keep = std::getenv("QUORVEL_SHOTS_DIR"); keep != nullptr && *keep != '\0') {
        fs::copy_file(shot, fs::path(keep) / "stalled-load-progress.png", fs::copy_options::overwrite_existing);
    }
}

TEST_F(ClientSession, ASecondStartWithTheSameDataFolderRaisesTheFirstAndEnds) {
    // A session bus of the test's own, as a desktop has.
    if (!fs::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "no dbus-daemon (scripts/setup installs it)";
    testsupport::Process bus;
    ASSERT_TRUE(bus.start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
                          testsupport::Sink::pipe()));
    const std::string address = bus.readLine(20);
    ASSERT_FALSE(address.empty());
    env_ = {"DBUS_SESSION_BUS_ADDRESS=" + address};
    e2e::LoopbackServer host;
    host.page("/sp/regist/land_catch.php", "<!doctype html><body>landing");
    const std::string base = host.start();

    testsupport::Process first;
    ASSERT_TRUE(first.start(clientArgv("seconds 6\n", "first", base, base, {})));
    // Wait until the first client is up (it registers before it makes its window).
    const fs::path firstTrace = dir_.path() / "first.jsonl";
    bool up = false;
    for (int i = 0; i < 300 && !up; ++i) {
        std::ifstream in(firstTrace);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        up = text.find("window_layout") != std::string::npos;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(up);

    testsupport::Process second;
    ASSERT_TRUE(second.start(clientArgv("seconds 6\n", "second", base, base, {})));
    EXPECT_EQ(second.wait(20), 0);
    // It ended before it began a session of its own.
    EXPECT_FALSE(fs::exists(dir_.path() / "second.jsonl"));

    EXPECT_EQ(first.wait(60), 0);
    std::ifstream in(firstTrace);
    int raised = 0;
    for (std::string line; std::getline(in, line);)
        raised += Json::parse(line, nullptr, false).value("event", "") == "window_raised" ? 1 : 0;
    EXPECT_EQ(raised, 1);
}

TEST_F(ClientSession, TheTerminalShowsErrorsOnlyUnlessVerbose) {
    e2e::LoopbackServer host;
    host.page("/sp/regist/land_catch.php",
              "<!doctype html><body><script>QuorvelBridge.send('menu:on');"
              "QuorvelBridge.send('sess:s1');</script>");
    const std::string base = host.start();
    const testsupport::ClosedPort dead;  // the footer's page fails: one error line
    auto stderrOf = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> argv =
            clientArgv("seconds 2\nclick MyPageButton\nseconds 1\n", "session", base, dead.base(), extra);
        // Without --quiet, as a player starts it.
        std::erase(argv, std::string("--quiet"));
        const fs::path err = dir_.path() / "stderr.txt";
        testsupport::Process client;
        EXPECT_TRUE(client.start(argv, testsupport::Sink::inherit(), testsupport::Sink::file(err)));
        EXPECT_EQ(client.wait(60), 0);
        std::ifstream in(err);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string quiet = stderrOf({});
    EXPECT_NE(quiet.find("[error] page load failed (-6)"), std::string::npos) << quiet;
    EXPECT_EQ(quiet.find("[info]"), std::string::npos) << quiet;  // no line per footer tap
    EXPECT_EQ(quiet.find("ALSA lib"), std::string::npos) << quiet;
    const std::string verbose = stderrOf({"--verbose"});
    EXPECT_NE(verbose.find("[info] MyPageButton onClickListener"), std::string::npos) << verbose;
}

}  // namespace
