// The page check and the page kit in the real desktop client: a page that
// drives the client through every function of the kit (each message handled,
// no page problem), and a page that sends each kind of page problem (the
// trace, the report and --strict-pages name them). The shop is the sandbox
// server's, so the client holds the shop's product list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "LoopbackServer.h"
#include "engine/Url.h"
#include "pagehost/MessageKeys.h"
#include "pagehost/PageProblems.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A folder ctest names in the environment (QUORVEL_BUILD_DIR, QUORVEL_SOURCE_DIR).
fs::path dirFromEnv(const char* name) {
    if (const char* named = std::getenv(name); named != nullptr) return named;
    return fs::current_path();
}

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The kit's arguments for each function, giving the table's example message
// (url() sends the page's own address instead).
constexpr const char* kKitPage = R"HTML(<!doctype html><meta charset="utf-8"><body>kit
<script type="module">
import * as q from '/page-kit/quorvel-page-kit.js';
const args = {
  sess: ['3f9c2a7e51d04b8c'], menu: [true], bgm: [3], se: [2], gold: [12800], footerNews: ['お知らせ'],
  serviceP: [1500], name: ['勇者'], job: ['Knight'], lv: [12], life: [1234], maxLife: [2000], mana: [300],
  maxMana: [500], reqExp: [10000], nextEx: [4000], webvUid: ['0123456789abcdef0123456789abcdef'], url: [],
  buttonHighlight: [5], productId: ['quorvel.sp.500'], pTracker: [1], supportMail: [], gpReview: [],
  openBrowser: ['https://quorvel.example/news']
};
// Once the client's start-up shop call has answered.
setTimeout(() => {
  const thrown = [];
  for (const bad of [() => q.gold(1.2), () => q.bgm('3'), () => q.buttonHighlight(7), () => q.life(2 ** 31),
                     () => q.menu('maybe'), () => q.url('javascript:alert(1)'), () => q.sess(''),
                     () => q.footerNews('\ud800'), () => q.productId('has space'), () => q.webvUid('')]) {
    try { bad(); thrown.push('none'); } catch (e) { thrown.push(e instanceof q.QuorvelPageKitError ? 'kit' : e.name); }
  }
  for (const row of q.KEYS) q[row.fn](...args[row.fn]);
  q.job('thrown ' + thrown.join(' '));
}, 1500);
</script>)HTML";

class PageCheck : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(dirFromEnv("QUORVEL_BUILD_DIR") / "sandbox/quorvel-sandbox"));
        ASSERT_TRUE(sandbox_.start({(dirFromEnv("QUORVEL_BUILD_DIR") / "sandbox/quorvel-sandbox").string(),
                                    "--main-port", "0", "--game-port", "0", "--shop-port", "0", "--memory", "--quiet"},
                                   testsupport::Sink::pipe()));
        // "sandbox: main=URL game=URL shop=URL ca=PATH"
        const std::string line = sandbox_.readLine(20);
        for (const char* name : {"shop", "ca"}) {
            const auto at = line.find(std::string(" ") + name + "=");
            ASSERT_NE(at, std::string::npos) << line;
            const auto begin = at + std::string(name).size() + 2;
            (std::string(name) == "shop" ? shop_ : ca_) = line.substr(begin, line.find(' ', begin) - begin);
        }
        const std::string kit = fileText(dirFromEnv("QUORVEL_SOURCE_DIR") / "page-kit/quorvel-page-kit.js");
        ASSERT_FALSE(kit.empty());
        main_.http().Get("/page-kit/quorvel-page-kit.js", [kit](const httplib::Request&, httplib::Response& res) {
            res.set_content(kit, "text/javascript; charset=utf-8");
        });
        // No program opens the mail, store and browser links the pages
        // send: the client sees no applications (GIO looks for them in the
        // XDG folders), the rest of the system's data stays visible.
        const fs::path data = tmp_.path() / "xdg-data";
        fs::create_directories(data);
        fs::create_directories(tmp_.path() / "xdg-config");
        for (const char* keep : {"glib-2.0", "icons", "mime", "themes", "fonts", "X11"})
            if (fs::exists(fs::path("/usr/share") / keep))
                fs::create_directory_symlink(fs::path("/usr/share") / keep, data / keep);
        env_ = {"/usr/bin/env", "XDG_DATA_DIRS=" + data.string(), "XDG_DATA_HOME=" + data.string(),
                "XDG_CONFIG_HOME=" + (tmp_.path() / "xdg-config").string(),
                "XDG_CONFIG_DIRS=" + (tmp_.path() / "xdg-config").string()};
    }

    struct Run {
        int status = -1;
        std::vector<Json> trace;
        std::string err;
        std::vector<Json> all(const std::string& event) const {
            std::vector<Json> out;
            for (const auto& t : trace)
                if (t.value("event", "") == event) out.push_back(t);
            return out;
        }
    };

    // Runs the desktop client with the main and game host on the test's
    // server; `extra` says for how long.
    Run play(const std::vector<std::string>& extra) {
        const std::string base = main_.base();
        std::vector<std::string> argv = env_;
        for (const std::string& a :
             {(dirFromEnv("QUORVEL_BUILD_DIR") / "src/app/quorvel").string(), std::string("--main-web-host"), base,
              std::string("--game-host"), base, std::string("--shop-api-host"), shop_, std::string("--ca-file"), ca_,
              std::string("--data-dir"), (tmp_.path() / "data").string(), std::string("--trace"),
              (tmp_.path() / "trace.jsonl").string(), std::string("--record-alerts")})
            argv.push_back(a);
        argv.insert(argv.end(), extra.begin(), extra.end());
        Run r;
        testsupport::Process client;
        if (!client.start(argv, testsupport::Sink::inherit(), testsupport::Sink::file(tmp_.path() / "stderr.txt"))) {
            ADD_FAILURE() << "cannot start the client";
            return r;
        }
        r.status = client.wait(120);
        std::ifstream in(tmp_.path() / "trace.jsonl");
        for (std::string line; std::getline(in, line);) r.trace.push_back(Json::parse(line, nullptr, false));
        r.err = fileText(tmp_.path() / "stderr.txt");
        return r;
    }

    testsupport::TempDir tmp_;
    testsupport::Process sandbox_;
    e2e::LoopbackServer main_;
    std::string shop_, ca_;
    std::vector<std::string> env_;
};

TEST_F(PageCheck, EveryFunctionOfTheKitIsHandledWithoutAProblem) {
    main_.page("/sp/regist/land_catch.php", kKitPage);
    main_.start();
    const fs::path shot = tmp_.path() / "kit.png";
    const Run r = play({"--seconds", "5", "--strict-pages", "--screenshot", shot.string()});
    EXPECT_TRUE(fs::exists(shot));
    if (const char* keep = std::getenv("QUORVEL_SHOTS_DIR"); keep != nullptr && *keep != '\0')
        fs::copy_file(shot, fs::path(keep) / "page-kit.png", fs::copy_options::overwrite_existing);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("quorvel: no page problems"), std::string::npos) << r.err;
    EXPECT_EQ(r.all("page_problem"), std::vector<Json>());

    std::vector<std::string> texts;
    for (const auto& m : r.all("page_message")) texts.push_back(m.value("text", ""));
    // Each key's message, in the table's order, as the client's table says
    // it reads them (the session key and the player's id show by their size).
    std::size_t at = 0;
    for (const auto& k : pagehost::kMessageKeys) {
        std::string want = std::string(k.key) + std::string(k.example);
        if (k.key == "sess:") want = "sess:<16 bytes>";
        if (k.key == "webv_uid:") want = "webv_uid:<" + std::to_string(k.example.size()) + " bytes>";
        if (k.key == "url:") want = "url:" + main_.base() + "/sp/regist/land_catch.php?wv_app_ver=1&webv_uid=<7 bytes>";
        const auto it = std::find(texts.begin() + static_cast<std::ptrdiff_t>(at), texts.end(), want);
        ASSERT_NE(it, texts.end()) << "no message " << want << " in the trace";
        at = static_cast<std::size_t>(it - texts.begin()) + 1;
    }
    // Every bad argument threw the kit's own error, before anything was sent.
    EXPECT_NE(
        std::find(texts.begin(), texts.end(), "job:thrown%20kit%20kit%20kit%20kit%20kit%20kit%20kit%20kit%20kit%20kit"),
        texts.end());
    // The messages had their effects: the purchase started, the links went
    // to the system (which has no program for them here).
    bool purchase = false;
    for (const auto& t : r.trace)
        purchase |= t.value("event", "") == "store_call" || t.value("event", "") == "http_request";
    EXPECT_TRUE(purchase);
    EXPECT_EQ(r.all("url_opened").size(), 3u);
}

// Each kind of page problem, as a page sends it.
// The field page, loaded by a footer click once the session is known: the
// load's recovery pass fetches the shop's product list first.
constexpr const char* kShopProblemPage = R"HTML(<!doctype html><meta charset="utf-8"><body>field
<script>
setTimeout(() => {
  QuorvelBridge.send('product_id:quorvel.sp.999');  // unknown_product
  QuorvelBridge.send('product_id:quorvel.sp.100');  // purchase_running
}, 1500);
</script>)HTML";

constexpr const char* kProblemPage = R"HTML(<!doctype html><meta charset="utf-8"><body>problems
<script>
const send = m => QuorvelBridge.send(m);
send('url:' + location.href);                 // before_session
send('sess:0123456789abcdef0123456789abcdef');
send('glod:100');                             // unknown_key, nearest gold:
send('bgm:abc');                              // not_a_number
send('lv:12.5');                              // not_a_number
send('gold:1.2万');                            // not_a_number
send('life:99999999999');                     // out_of_range
send('se:');                                  // empty_value
send('menu:maybe');                           // bad_value
send('url:http://elsewhere.example/page');    // foreign_url
send('button_highlight:7');                   // no_footer_button
for (let i = 0; i < 40; i++) send('p_tracker:' + i);  // flood
</script>
<iframe src="FRAME"></iframe>)HTML";

TEST_F(PageCheck, EachProblemIsNamedInTheTraceTheReportAndTheExitCode) {
    e2e::LoopbackServer other;
    other.page("/frame",
               "<!doctype html><body>frame<script>"
               "window.webkit.messageHandlers.quorvel.postMessage('gold:1');</script>");
    const std::string otherBase = other.start();
    std::string page = kProblemPage;
    page.replace(page.find("FRAME"), 5, otherBase + "/frame");
    main_.page("/sp/regist/land_catch.php", page);
    main_.page("/mv.php", kShopProblemPage);
    main_.start();
    const fs::path report = tmp_.path() / "report";
    const fs::path scenario = tmp_.path() / "problems.scn";
    std::ofstream(scenario) << "seconds 2\nclick QuestButton\nseconds 4\n";
    const Run r = play({"--scenario", scenario.string(), "--strict-pages", "--report", report.string()});
    EXPECT_EQ(r.status, 3) << r.err;

    std::map<std::string, Json> first;
    for (const auto& p : r.all("page_problem")) first.emplace(p.value("problem", ""), p);
    const std::string html = fileText(report / "index.html");
    for (const auto kind : pagehost::kProblemKinds) {
        const std::string name(pagehost::problemName(kind));
        ASSERT_TRUE(first.count(name)) << name << " is not in the trace";
        EXPECT_NE(html.find("<tr data-problem=\"" + name + "\" data-count="), std::string::npos)
            << name << " is not counted in the report";
    }
    EXPECT_EQ(first["unknown_key"]["nearest"], "gold:");
    // The view knows the top page's origin, whose frame sent it.
    EXPECT_EQ(first["refused_sender"]["page"], main_.base());
    EXPECT_EQ(first["flood"]["key"], "p_tracker:");
    EXPECT_EQ(first["not_a_number"]["page"],
              main_.base() + "/sp/regist/land_catch.php?wv_app_ver=1&webv_uid=<7 bytes>");
    // The summary line names the problems and the report (the landing page,
    // the field page and the origin of the refused frame).
    EXPECT_NE(r.err.find(" page problems in 3 pages ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("see " + (report / "index.html").string()), std::string::npos) << r.err;
    // The session key shows nowhere.
    EXPECT_EQ(html.find("0123456789abcdef0123456789abcdef"), std::string::npos);
    EXPECT_EQ(fileText(tmp_.path() / "trace.jsonl").find("0123456789abcdef0123456789abcdef"), std::string::npos);
}

}  // namespace
