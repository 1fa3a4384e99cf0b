#include "Game.h"
#include "SandboxServer.h"
#include "Text.h"
#include "UserStore.h"
#include "support/SandboxOptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

namespace sandbox {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The messages a page sends at load: the string literals of its
// `var messages = [...]`, with the script escapes undone.
std::vector<std::string> pageMessages(const std::string& html) {
    const auto begin = html.find("var messages = [");
    // A page without the array gives an empty list, so valueOf() then reports its marker and the
    // caller's comparison fails.
    if (begin == std::string::npos) return {};
    std::vector<std::string> out;
    std::size_t i = begin + std::string("var messages = [").size();
    // Only a ']' between literals ends the array. One inside a string is consumed by the inner
    // loop.
    while (i < html.size() && html[i] != ']') {
        if (html[i] != '\'') {
            ++i;
            continue;
        }
        std::string value;
        for (++i; i < html.size() && html[i] != '\''; ++i) {
            if (html[i] != '\\') {
                value += html[i];
                continue;
            }
            // Stepping past the backslash first means that an escaped quote is taken as text and
            // does not end the literal.
            const char e = html[++i];
            if (e == 'u') {
                const unsigned code = std::stoul(html.substr(i + 1, 4), nullptr, 16);
                i += 4;
                if (code < 0x80) {
                    value += static_cast<char>(code);
                } else {  // only U+2028/2029 are escaped above ASCII
                    // In UTF-8 the two separators are e2 80 a8 and e2 80 a9, so only the last byte
                    // differs.
                    value += "\xe2\x80";
                    value += static_cast<char>(code == 0x2028 ? 0xa8 : 0xa9);
                }
            } else {
                // Any other escaped character stands for itself, such as a quote or a backslash.
                value += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
            }
        }
        out.push_back(value);
        // Steps over the closing quote, which would otherwise be read as the start of another
        // literal.
        ++i;
    }
    return out;
}

// Returns what follows `key` in the first message that starts with it, so `key` includes its
// colon. The marker for a missing key lets a test check that a message was not sent, which an
// empty string could not tell from an empty value.
std::string valueOf(const std::vector<std::string>& messages, const std::string& key) {
    for (const auto& m : messages)
        if (m.rfind(key, 0) == 0) return m.substr(key.size());
    return "<missing " + key + ">";
}

// `uid` goes into the query as it is, so a caller that wants special characters there passes them
// already escaped.
std::string landingPath(const std::string& uid) { return std::string(kLandingPath) + "?wv_app_ver=1&webv_uid=" + uid; }

class SandboxServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time out of each
        // other's data.
        dir_ =
            std::filesystem::temp_directory_path() / ("quorvel-sandbox-test-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed may have left a folder under the same name, and its players would
        // change the results.
        std::filesystem::remove_all(dir_);
        startServer();
    }
    void TearDown() override {
        // The server goes first, so that its data folder is not removed while it is still running.
        stopServer();
        std::filesystem::remove_all(dir_);
    }

    // A server on free ports over the test's data folder, and a client per host.
    void startServer() {
        server_ = std::make_unique<SandboxServer>(testsupport::loopbackSandboxOptions(dir_));
        server_->start();
        main_ = std::make_unique<httplib::Client>(server_->sites().main);
        game_ = std::make_unique<httplib::Client>(server_->sites().game);
    }
    void stopServer() {
        main_.reset();
        game_.reset();
        server_.reset();
    }

    httplib::Client& clientFor(PageId id) { return namedPage(id).on_main_host ? *main_ : *game_; }

    // Loads the landing page for `uid` and returns its messages.
    std::vector<std::string> land(const std::string& uid) {
        auto res = main_->Get(landingPath(uid).c_str());
        // ASSERT_TRUE cannot be used in a function that returns a value. The check is recorded as
        // a failure and the empty list goes back to the caller.
        EXPECT_TRUE(res);
        if (!res) return {};
        EXPECT_EQ(res->status, 200);
        return pageMessages(res->body);
    }

    std::filesystem::path dir_;
    std::unique_ptr<SandboxServer> server_;
    std::unique_ptr<httplib::Client> main_, game_;
};

TEST_F(SandboxServerTest, LandingGivesANewDeviceAnIdAndASession) {
    // The first-start value, an empty id, a well-formed id that nobody has, and escaped markup
    // must lead to the same result: a new id made by the server, never the one sent.
    for (const std::string uid : {"WV:init", "", "0123456789abcdef0123456789abcdef", "%3Cscript%3E"}) {
        SCOPED_TRACE(uid);
        const auto messages = land(uid);
        // Stops here on a short list, because messages[0] is read below.
        ASSERT_GE(messages.size(), 4u);
        const std::string new_id = valueOf(messages, "webv_uid:");
        EXPECT_TRUE(isHexToken(new_id, 32)) << new_id;
        EXPECT_NE(new_id, uid);
        // The new id has to be the very first message, not just one of them.
        EXPECT_EQ(messages[0], "webv_uid:" + new_id);
        EXPECT_TRUE(isHexToken(valueOf(messages, "sess:"), 32));
        EXPECT_THAT(messages, Contains("menu:on"));
        EXPECT_THAT(messages, Contains("bgm:1"));
        EXPECT_THAT(messages, Contains("gold:12,800"));
    }
}

TEST_F(SandboxServerTest, KnownIdKeepsItsUserWithAFreshSession) {
    const auto first = land("WV:init");
    const std::string uid = valueOf(first, "webv_uid:");
    const auto again = land(uid);
    // The id is sent only when it is new, so for a known device the marker is the expected value.
    EXPECT_EQ(valueOf(again, "webv_uid:"), "<missing webv_uid:>");  // the device keeps its id
    EXPECT_EQ(valueOf(again, "name:"), valueOf(first, "name:"));
    EXPECT_NE(valueOf(again, "sess:"), valueOf(first, "sess:"));

    // Going back in the page history replays the first landing address, with
    // "WV:init": the landing's cookie keeps the same player.
    auto replay = main_->Get(landingPath("WV:init").c_str(), {{"Cookie", "quorvel_uid=" + uid}});
    ASSERT_TRUE(replay);
    const auto replayed = pageMessages(replay->body);
    EXPECT_EQ(valueOf(replayed, "webv_uid:"), "<missing webv_uid:>");
    EXPECT_EQ(valueOf(replayed, "name:"), valueOf(first, "name:"));

    // The earlier session still works (another view may still show a page).
    auto res = game_->Get(("/menu.php?sess=" + valueOf(first, "sess:")).c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST_F(SandboxServerTest, EachNamedPageCarriesItsHighlightAddressAndStatus) {
    const auto landing = land("WV:init");
    const std::string session = valueOf(landing, "sess:");
    std::set<std::string> tracks;
    for (const auto& page : namedPages()) {
        SCOPED_TRACE(std::string(page.name));
        // The one session key from the landing page, which is on the main host, has to work on
        // both hosts.
        auto res = clientFor(page.id).Get((std::string(page.path) + "?sess=" + session).c_str());
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200);
        const auto messages = pageMessages(res->body);
        EXPECT_EQ(valueOf(messages, "button_highlight:"), std::to_string(page.highlight));
        EXPECT_EQ(valueOf(messages, "url:"), pageAddress(server_->sites(), page.id, session));
        EXPECT_EQ(valueOf(messages, "name:"), valueOf(landing, "name:"));
        EXPECT_THAT(valueOf(messages, "job:"), ::testing::StartsWith("%E"));  // escaped Japanese
        EXPECT_EQ(valueOf(messages, "service_p:"), "1,200");
        EXPECT_EQ(valueOf(messages, "life:"), "1,180");
        EXPECT_EQ(valueOf(messages, "maxlife:"), "1,250");
        EXPECT_EQ(valueOf(messages, "reqexp:"), "2,400");
        EXPECT_EQ(valueOf(messages, "nextex:"), "1,650");
        EXPECT_EQ(valueOf(messages, "lv:"), "12");
        EXPECT_THAT(valueOf(messages, "footer_news:"), ::testing::StartsWith("%"));
        // A set drops repeats, so the size check after the loop fails when two pages name the same
        // track.
        tracks.insert(valueOf(messages, "bgm:"));
        // The player's name shows in the page as text, decoded.
        if (page.id == PageId::MyPage || page.id == PageId::CharStatus || page.id == PageId::Guild) {
            EXPECT_THAT(res->body, HasSubstr(httplib::detail::decode_url(valueOf(messages, "name:"), false)));
        }
        // Links to other pages carry the session key.
        if (page.id == PageId::MyPage) {
            EXPECT_THAT(res->body, HasSubstr("/mv.php?sess=" + session));
        }
        // A page of one host is not on the other.
        httplib::Client& other = page.on_main_host ? *game_ : *main_;
        // The session is valid here, so the 404 comes from the host and not from a failed login.
        auto wrong = other.Get((std::string(page.path) + "?sess=" + session).c_str());
        ASSERT_TRUE(wrong);
        EXPECT_EQ(wrong->status, 404);
    }
    EXPECT_EQ(tracks.size(), namedPages().size());  // each page its own music
}

// Checks the data-send and data-se attributes in the HTML, since no script runs here to press the
// buttons. The debug block must appear only when the address asks for it.
TEST_F(SandboxServerTest, PageButtonsSendTheirMessages) {
    const std::string session = valueOf(land("WV:init"), "sess:");
    auto shop = main_->Get(("/shop_linklist.php?sess=" + session).c_str());
    ASSERT_TRUE(shop);
    for (const char* product : {"quorvel.sp.100", "quorvel.sp.500", "quorvel.sp.1200"})
        EXPECT_THAT(shop->body, HasSubstr(std::string("data-send=\"product_id:") + product + "\""));
    auto other = game_->Get(("/other_linklist.php?sess=" + session).c_str());
    ASSERT_TRUE(other);
    for (const char* message : {"support_mail:", "gp_review:", "open_browser:https://example.org/"})
        EXPECT_THAT(other->body, HasSubstr(std::string("data-send=\"") + message + "\""));
    auto field = game_->Get(("/mv.php?sess=" + session).c_str());
    ASSERT_TRUE(field);
    EXPECT_THAT(field->body, HasSubstr("data-send=\"menu:off\""));
    EXPECT_THAT(field->body, HasSubstr("data-send=\"menu:on\""));
    EXPECT_THAT(field->body, HasSubstr("data-se=\"3\""));
    // Without the client the page still renders: the bridge is checked first.
    EXPECT_THAT(field->body, HasSubstr("typeof QuorvelBridge !== 'undefined'"));
    EXPECT_THAT(field->body, Not(HasSubstr("id=\"debug\"")));
    auto debug = game_->Get(("/mv.php?sess=" + session + "&debug=1").c_str());
    ASSERT_TRUE(debug);
    EXPECT_THAT(debug->body, HasSubstr("id=\"debug\""));
}

TEST_F(SandboxServerTest, QuestChangesGoldAndExperienceAndTheInnRestores) {
    const std::string session = valueOf(land("WV:init"), "sess:");
    httplib::Params form{{"quest", "2"}};
    auto res = game_->Post(("/mv.php?sess=" + session).c_str(), form);
    ASSERT_TRUE(res);
    // The client does not follow redirects unless told to, so the 303 and its Location can be
    // examined before the page is loaded.
    ASSERT_EQ(res->status, 303);
    const std::string location = res->get_header_value("Location");
    EXPECT_THAT(location, HasSubstr("done=2&r=cleared"));
    // Location is a full address, while the client wants only a path. Cutting off the length of
    // the game host's address leaves "/..." with its query.
    auto after = game_->Get(location.substr(server_->sites().game.size()).c_str());
    ASSERT_TRUE(after);
    const auto messages = pageMessages(after->body);
    EXPECT_EQ(valueOf(messages, "gold:"), "13,600");                                              // 12,800 + 800
    EXPECT_EQ(valueOf(messages, "life:"), "920");                                                 // 1,180 - 260
    EXPECT_EQ(valueOf(messages, "nextex:"), "1,000");                                             // 1,650 - 650
    EXPECT_EQ(valueOf(messages, "url:"), pageAddress(server_->sites(), PageId::Field, session));  // no notice query
    EXPECT_THAT(after->body, HasSubstr("notice good"));

    auto inn = game_->Post(("/menu.php?sess=" + session).c_str(), httplib::Params{{"action", "rest"}});
    ASSERT_TRUE(inn);
    EXPECT_THAT(inn->get_header_value("Location"), HasSubstr("rest=rested"));
    auto rested = game_->Get(("/menu.php?sess=" + session).c_str());
    ASSERT_TRUE(rested);
    EXPECT_EQ(valueOf(pageMessages(rested->body), "life:"), "1,250");
    // The rest costs 300 gold: 13,600 - 300 = 13,300. Life goes from 920 to its maximum of 1,250.
    EXPECT_EQ(valueOf(pageMessages(rested->body), "gold:"), "13,300");
}

// Each quest reads and changes the same player, so an overlap without protection would drop
// someone's reward. Eight rewards make 8 x 350 = 2,800, and 12,800 + 2,800 = 15,600. Anything less
// means that an update was lost.
TEST_F(SandboxServerTest, ConcurrentQuestsOfOnePlayerLoseNoUpdate) {
    const std::string session = valueOf(land("WV:init"), "sess:");
    // Eight quests of 350 gold at once; the sixth levels up and refills life,
    // so all eight succeed in any order.
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            // A client for each thread gives each its own connection, so that the requests can
            // overlap at the server.
            httplib::Client client(server_->sites().game);
            auto res = client.Post(("/mv.php?sess=" + session).c_str(), httplib::Params{{"quest", "1"}});
            EXPECT_TRUE(res && res->status == 303);
        });
    }
    for (auto& t : threads) t.join();
    auto res = game_->Get(("/mv.php?sess=" + session).c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(valueOf(pageMessages(res->body), "gold:"), "15,600");
    // At 300 experience a quest, five leave 1,650 - 1,500 = 150 to go. The sixth passes that, and
    // the last two are not enough for another level.
    EXPECT_EQ(valueOf(pageMessages(res->body), "lv:"), "13");
}

TEST(SandboxGame, QuestLevelsUpAndTooTiredChangesNothing) {
    User u = startingCharacter();
    // Leaves 100 to the next level, so that one quest must both level up and carry the remainder
    // over.
    u.nextex = 100;
    EXPECT_EQ(runQuest(u, *findQuest(1)), QuestOutcome::LevelUp);
    EXPECT_EQ(u.level, 13);
    EXPECT_EQ(u.reqexp, experienceFor(13));
    EXPECT_EQ(u.nextex, experienceFor(13) - 200);  // 300 exp, 100 of it used for level 12
    EXPECT_EQ(u.life, u.maxlife);

    // Sets life too low for quest 3. The copy taken next shows that a refused quest neither pays
    // gold nor costs life.
    u.life = 100;
    const User before = u;
    EXPECT_EQ(runQuest(u, *findQuest(3)), QuestOutcome::TooTired);
    EXPECT_EQ(u.gold, before.gold);
    EXPECT_EQ(u.life, before.life);
}

TEST_F(SandboxServerTest, UnknownSessionGoesToTheLandingKeepingTheDevice) {
    // No key, an empty one, a well-formed one that was never given out, and escaped quote
    // characters are treated alike: a redirect, not an error page.
    for (const std::string query : {"", "?sess=", "?sess=0123456789abcdef0123456789abcdef", "?sess=%27%3B--"}) {
        SCOPED_TRACE(query);
        auto res = game_->Get(("/menu.php" + query).c_str());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 302);
        // Location is decoded before the comparison because the id in it may be escaped, such as
        // the colon of "WV:init". The `false` leaves plus signs alone.
        EXPECT_EQ(httplib::detail::decode_url(res->get_header_value("Location"), false),
                  server_->sites().main + landingPath("WV:init"));
    }
    // With the cookie the landing set, the redirect keeps the player's id.
    auto landing = main_->Get(landingPath("WV:init").c_str());
    ASSERT_TRUE(landing);
    const std::string uid = valueOf(pageMessages(landing->body), "webv_uid:");
    const std::string cookie = landing->get_header_value("Set-Cookie");
    EXPECT_THAT(cookie, HasSubstr("quorvel_uid=" + uid));
    EXPECT_THAT(cookie, HasSubstr("HttpOnly"));
    // The cookie stands second in the header, so the server has to find it by name among others.
    auto res = game_->Get("/guild_linklist.php?sess=bad", {{"Cookie", "other=1; quorvel_uid=" + uid}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Location"), landingAddress(server_->sites(), uid));
}

TEST_F(SandboxServerTest, StoredTextIsEscapedForHtmlAndScript) {
    const auto landing = land("WV:init");
    const std::string uid = valueOf(landing, "webv_uid:");
    const std::string session = valueOf(landing, "sess:");
    // Holds a script end tag, a new tag, both kinds of quote and an ampersand, so each place that
    // prints the name has something to break.
    const std::string hostile = "</script><img src=x onerror=alert(1)>'\"&";
    {
        // A second connection to the same file, as an operator's tool would edit it.
        UserStore store(dir_ / "sandbox.db");
        auto user = store.findByWebviewId(uid);
        ASSERT_TRUE(user);
        // The server is running and the session is already open, so the next page shows the new
        // name only if the player is read from the file again.
        store.modify(user->id, [&](User& u) { u.name = hostile; });
    }
    auto res = game_->Get(("/char_linklist.php?sess=" + session).c_str());
    ASSERT_TRUE(res);
    EXPECT_THAT(res->body, Not(HasSubstr(hostile)));
    EXPECT_THAT(res->body, Not(HasSubstr("<img")));
    EXPECT_THAT(res->body, HasSubstr("&lt;/script&gt;&lt;img src=x onerror=alert(1)&gt;&#39;&quot;&amp;"));
    const auto messages = pageMessages(res->body);
    // Escaping must not lose anything: undoing the script escapes and then the URL escapes gives
    // back the exact name.
    EXPECT_EQ(httplib::detail::decode_url(valueOf(messages, "name:"), false), hostile);
    // The script block is closed exactly once, at its end.
    const auto script = res->body.find("<script>");
    // The first end tag after the block's start must also be the last one in the page. An
    // unescaped one from the name would come earlier and make the two positions differ.
    EXPECT_EQ(res->body.find("</script>", script), res->body.rfind("</script>"));
}

// Sends raw bytes on one connection and reads the answer (bounded by the
// server's timeouts); empty when the connection failed.
std::string rawExchange(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return {};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{2, 0};
    // Limits each recv() to two seconds, so that a connection left open without an answer cannot
    // hang the test.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string answer;
    // The result of send() is ignored because the server may refuse and close before it has read
    // everything, and MSG_NOSIGNAL keeps that from killing the test process. Shutting down the
    // sending side tells the server that no more bytes will come, while the answer can still be
    // read.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char buf[4096];
        // Ends on a close, a timeout or an error alike, and keeps what had arrived until then.
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

TEST_F(SandboxServerTest, BadRequestsNeverCrashTheServer) {
    const std::string session = valueOf(land("WV:init"), "sess:");
    const std::vector<std::string> paths = {std::string(kLandingPath),
                                            "/menu.php",
                                            "/mv.php",
                                            "/char_linklist.php",
                                            "/guild_linklist.php",
                                            "/other_linklist.php",
                                            "/shop_linklist.php",
                                            "/",
                                            "/nope",
                                            "/../../etc/passwd"};
    const std::vector<std::string> keys = {"sess", "webv_uid", "wv_app_ver", "quest", "action",
                                           "done", "r",        "rest",       "debug"};
    // The fixed seed repeats the same choices in each run, so the round number printed on a
    // failure can be reached again.
    std::mt19937 rng(20261222);
    // The bytes include zero, CR and LF, so the string must be handled by its length and may break
    // up a header line.
    auto randomBytes = [&](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(rng() % 256);
        return s;
    };
    auto pick = [&](const auto& v) { return v[rng() % v.size()]; };
    for (int i = 0; i < 300; ++i) {
        const int port = rng() % 2 ? server_->mainPort() : server_->gamePort();
        std::string query;
        // Zero to three parameters, drawn with repeats, so that the same key can come twice.
        for (unsigned k = rng() % 4; k > 0; --k) {
            // One value in five is 6,000 bytes before escaping, and escaping can make it up to
            // three times as long.
            const std::size_t len = rng() % 5 == 0 ? 6000 : rng() % 40;
            // A share of the values is the real session key. Without it, hardly a request would
            // get past the session check to the page code behind it.
            std::string value = rng() % 3 == 0 ? session : httplib::detail::encode_query_param(randomBytes(len));
            if (rng() % 4 == 0) value = randomBytes(len);  // raw, unescaped bytes
            query += (query.empty() ? "?" : "&") + pick(keys) + "=" + value;
        }
        const std::string method = pick(std::vector<std::string>{"GET", "POST", "PUT", "HEAD", "\xff\xfe", ""});
        std::string request = method + " " + pick(paths) + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (rng() % 5 == 0) request += "Cookie: quorvel_uid=" + randomBytes(rng() % 64) + "\r\n";
        if (method == "POST") {
            const std::string body = "quest=" + randomBytes(rng() % 30) + "&action=rest";
            // One body in three is announced as a million bytes longer than it is, so the server
            // waits for data that never comes until the sending side is shut down.
            request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                       std::to_string(rng() % 3 == 0 ? body.size() + 1000000 : body.size()) + "\r\n\r\n" + body;
        } else {
            // The random tail often lacks the empty line, which leaves the header unfinished.
            request += rng() % 6 == 0 ? randomBytes(rng() % 200) : "\r\n";
        }
        const std::string answer = rawExchange(port, request);
        // Closing without an answer is accepted for such input. Any bytes that do come back must
        // start as an HTTP status line.
        if (!answer.empty()) {
            EXPECT_EQ(answer.rfind("HTTP/1.1 ", 0), 0u) << i;
        }
    }
    // Still serving, and the player is still there.
    auto res = game_->Get(("/menu.php?sess=" + session).c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    auto missing = game_->Get("/nope");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_THAT(missing->body, HasSubstr("ページが見つかりません"));
}

TEST_F(SandboxServerTest, PlayersSurviveARestart) {
    const auto landing = land("WV:init");
    const std::string uid = valueOf(landing, "webv_uid:");
    // Stopping first closes the old server before a second one opens the same folder. The new
    // server may get other ports, which is why startServer() also makes new clients.
    stopServer();
    startServer();
    const auto again = land(uid);
    // The same name and no new id together show that the player was loaded, not created again.
    EXPECT_EQ(valueOf(again, "name:"), valueOf(landing, "name:"));
    EXPECT_EQ(valueOf(again, "webv_uid:"), "<missing webv_uid:>");
}

}  // namespace
}  // namespace sandbox
