// The desktop client as a player runs it: the quorvel program in a real
// window against the quorvel-sandbox server (or small in-test servers),
// driven by a scenario; the assertions read the trace it writes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LoopbackServer.h"
#include "Process.h"
#include "engine/Url.h"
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
        const fs::path scn = dir_.path() / "session.scn";
        std::ofstream(scn) << scenario;
        const fs::path trace = dir_.path() / "trace.jsonl";
        std::vector<std::string> argv = {(buildDir() / "src/app/quorvel").string(), "--main-web-host", mainHost,
                                         "--game-host", gameHost, "--data-dir", (dir_.path() / "data").string(),
                                         "--scenario", scn.string(), "--trace", trace.string(),
                                         "--record-alerts", "--quiet"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        e2e::Process client;
        Session s;
        if (!client.start(argv, false)) {
            ADD_FAILURE() << "cannot start " << argv[0];
            return s;
        }
        s.exitStatus = client.wait(90);
        std::ifstream in(trace);
        for (std::string line; std::getline(in, line);) s.events.push_back(Json::parse(line, nullptr, false));
        return s;
    }

    // Starts the sandbox server on free ports; false when it does not come up.
    bool startSandbox() {
        const std::string bin = (buildDir() / "sandbox/quorvel-sandbox").string();
        if (!sandbox_.start({bin, "--main-port", "0", "--game-port", "0", "--shop-port", "0", "--memory", "--quiet"},
                            true))
            return false;
        const std::string line = sandbox_.firstLine(20);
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

    testsupport::TempDir dir_;
    e2e::Process sandbox_;
    std::string main_, game_;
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

    // The landing page of the main web host, with the device's first id.
    const std::string landing = main_ + "/sp/regist/land_catch.php?wv_app_ver=1&webv_uid=WV:init";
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
    const e2e::ClosedPort deadGame;  // connections to it are refused
    const Session s = play("seconds 4\nclick MyPageButton\nseconds 3\nsnapshot after\n", main_, deadGame.base());
    ASSERT_EQ(s.exitStatus, 0);

    const auto failed = s.find("load_error", "code", "-6");
    ASSERT_GE(failed, 0);
    const auto alert = s.find("alert", "text", "接続に失敗しました。", static_cast<std::size_t>(failed));
    ASSERT_GE(alert, 0);
    EXPECT_GE(s.find("visibility", "visible", false, static_cast<std::size_t>(failed)), failed);
    EXPECT_EQ(s.all("snapshot").at(0)["web_view"]["visible"], false);
}

TEST_F(ClientSession, PagesOfAnotherOriginCannotDriveTheClient) {
    e2e::LoopbackServer mainHost, foreign;
    const std::string foreignBase = foreign.start();
    foreign.page("/offer", "<!doctype html><body>offer<script>"
                           "QuorvelBridge.send('gold:999,999'); QuorvelBridge.send('open_browser:http://127.0.0.1:9/');"
                           "</script>");
    mainHost.page("/sp/regist/land_catch.php",
                  "<!doctype html><body><script>QuorvelBridge.send('sess:fromlanding');"
                  "setTimeout(function () { location.href = '" + foreignBase + "/offer'; }, 200);</script>");
    const std::string mainBase = mainHost.start();
    const Session s = play("seconds 4\n", mainBase, mainBase);
    ASSERT_EQ(s.exitStatus, 0);

    EXPECT_TRUE(s.hasMessage("sess:fromlanding"));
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

}  // namespace
