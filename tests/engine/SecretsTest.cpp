// The one list of secret keys and the one masked form.
#include <gtest/gtest.h>

#include <string>

#include "engine/Engine.h"
#include "engine/Secrets.h"

namespace {

TEST(Secrets, SecretKeysShowOnlyTheirSizeAndOtherKeysShowTheirValue) {
    struct Case {
        const char* key;
        std::string value;
        std::string shown;
    };
    const Case cases[] = {
        {"session_id", "abc123", "<6 bytes>"},
        {"payload", "p", "<1 bytes>"},
        {"receipt", std::string(1500, 'r'), "<1500 bytes>"},
        {"signed_data", "{\"orderId\":\"1\"}", "<15 bytes>"},
        {"signature", "勇者", "<6 bytes>"},  // bytes, not characters
        {"signature", "", ""},               // nothing to hide: "not set" stays visible
        {"webv_uid", "WV:1", "<4 bytes>"},
        {"Payload", "kept", "kept"},  // keys are exact names
        {"sess", "kept", "kept"},     // the page message key is not a stored or sent name
    };
    for (const Case& c : cases) {
        EXPECT_EQ(engine::shownValue(c.key, c.value), c.shown) << c.key;
    }
    for (std::string_view key : engine::kSecretKeys) EXPECT_TRUE(engine::isSecretKey(key)) << key;
}

TEST(Secrets, TheSessionKeyShowsOnlyItsSizeInMessagesAndAddresses) {
    const std::string key = "0f3a9c2e7b1d4a60";
    struct Case {
        std::string text;
        std::string known;
        std::string shown;
    };
    const Case cases[] = {
        {"sess:" + key, "", "sess:<16 bytes>"},  // before the key is known
        {"sess:", "", "sess:"},
        {"url:http://h/menu.php?sess=" + key, key, "url:http://h/menu.php?sess=<16 bytes>"},
        {"http://h/mv.php?a=1&sess=k#top", "", "http://h/mv.php?a=1&sess=<1 bytes>#top"},
        {"http://h/mv.php?sess=k&b=2", "k", "http://h/mv.php?sess=<1 bytes>&b=2"},
        {"http://h/p/" + key + "/x", key, "http://h/p/<16 bytes>/x"},                  // anywhere, when known
        {"http://h/p.php?nosess=1&mysess=2", "", "http://h/p.php?nosess=1&mysess=2"},  // other names
        {"lv:12", "1", "lv:12"},  // a short known key is not looked for everywhere
        {"gold:12,800", key, "gold:12,800"},
        // The player's id is masked by the same rule.
        {"webv_uid:WV:init", "", "webv_uid:<7 bytes>"},
        {"http://h/sp/regist/land_catch.php?wv_app_ver=1&webv_uid=u%201", "",
         "http://h/sp/regist/land_catch.php?wv_app_ver=1&webv_uid=<5 bytes>"},
        // What a record already masked keeps its size.
        {"sess:<32 bytes>", "", "sess:<32 bytes>"},
        {"http://h/menu.php?sess=<32 bytes>&x=1", "", "http://h/menu.php?sess=<32 bytes>&x=1"},
        {"sess:<32 bytes", "", "sess:<9 bytes>"},  // not the masked form
    };
    for (const Case& c : cases) EXPECT_EQ(engine::withSessionMasked(c.text, c.known), c.shown) << c.text;
}

// The current session key and player id are masked in every recorded line:
// log lines (as the trace, stderr and the log's sinks get them) and any
// trace event's text, also where JSON escapes the value; short values and
// other engines' lines are left alone.
TEST(Secrets, KnownSecretsAreMaskedInEveryRecordedLine) {
    engine::Engine e;
    e.log().setStderr(false);
    std::vector<std::string> lines;
    e.trace().setSink([&](const std::string& l) { lines.push_back(l); });
    engine::LogCapture log;
    const std::string key = "0f3a9c2e7b1d4a60";
    const std::string uid = "player\"7\\x";  // quotes and backslashes, as JSON escapes them
    e.knownSecrets().set(engine::KnownSecrets::Kind::Session, key);
    e.knownSecrets().set(engine::KnownSecrets::Kind::PlayerId, uid);
    engine::logError("alert: " + key + " and " + uid);
    engine::trace("alert", {{"text", key + "|" + uid}, {"nested", {{"deeper", "x" + uid}}}});
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_EQ(log.errors()[0], "alert: <16 bytes> and <10 bytes>");
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& l : lines) {
        EXPECT_EQ(l.find(key), std::string::npos) << l;
        EXPECT_EQ(l.find("player"), std::string::npos) << l;
    }
    EXPECT_NE(lines[1].find(R"("text":"<16 bytes>|<10 bytes>")"), std::string::npos) << lines[1];
    EXPECT_EQ(engine::withSessionMasked("see " + uid), "see <10 bytes>");

    e.knownSecrets().set(engine::KnownSecrets::Kind::PlayerId, "WV:init");  // short: not a free-text match
    e.knownSecrets().set(engine::KnownSecrets::Kind::Session, "");
    log.clear();
    engine::logInfo("WV:init " + key);
    EXPECT_EQ(log.infos().at(0), "WV:init " + key);
}

// A server's answer in a record: secrets under their keys at any depth,
// the session key in other text, and no more than the first bytes.
TEST(Secrets, AnAnswerShowsItsFirstBytesWithSecretsMasked) {
    struct Case {
        std::string body;
        std::string shown;
    };
    const Case cases[] = {
        {R"({"error_code":4,"message":"bad"})", R"({"error_code":4,"message":"bad"})"},
        {R"({"error_code":0,"receipt_data":{"payload":"0123456789abcdef","num":5}})",
         R"({"error_code":0,"receipt_data":{"payload":"<16 bytes>","num":5}})"},
        {R"([{"signature":"SIG"}])", R"([{"signature":"<3 bytes>"}])"},
        {"<h1>down</h1> sess=abc", "<h1>down</h1> sess=abc"},  // not a query parameter
        {"x?sess=abcdef", "x?sess=<6 bytes>"},
        {std::string(300, 'a'), std::string(200, 'a') + "... (300 bytes)"},
        // Cut on a character's start: "あ" is three bytes.
        {std::string(199, 'a') + "あいう", std::string(199, 'a') + "... (208 bytes)"},
    };
    for (const Case& c : cases) EXPECT_EQ(engine::shownAnswer(c.body), c.shown) << c.body;
}

}  // namespace
