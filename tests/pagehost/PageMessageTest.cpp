// The page message protocol: each row's parse rules, its effect, and what a
// bad value leaves behind.
#include <algorithm>
#include <functional>

#include "core/DataManager.h"
#include "shop/PrimeManager.h"
#include "shop/ShopApi.h"
#include "engine/AppInfo.h"
#include "engine/Widgets.h"
#include "pagehost/WebViewManager.h"
#include "support/ClientFixture.h"

namespace {

using testsupport::ClientTest;
using namespace std::string_literals;

// Most tests call OnPageMessage directly through send and then read back a field, a setting, the
// recorded links or the log. The web view backend is not involved on that path. A test that needs
// the message to come in through the view uses backends.webView->deliverMessage instead.
class PageMessageTest : public ClientTest {
protected:
    void SetUp() override {
        buildScene();
        // Several tests expect an exact number of errors or an empty log, so lines written while
        // the scene was built must not count.
        log.clear();
    }
    WebViewManager& host() { return *WebViewManager::Instance(); }
    void send(const std::string& m) { host().OnPageMessage(m); }
    // The cast is to a reference, so it throws std::bad_cast when the installed opener is not the
    // recording one. A test that calls setUrlOpener with its own type cannot use this helper
    // afterwards. The list comes back in the order the addresses were opened.
    std::vector<std::string> opened() {
        return dynamic_cast<engine::RecordingUrlOpener&>(engine.app().urlOpener()).opened;
    }
    // Gives nullopt when the image holds no sprite, which is different from a wrong path. The
    // result of find is used unchecked, so the named object must exist in the scene.
    std::optional<std::string> icon(const char* object) {
        auto& s = engine.scene().find(object)->getComponent<engine::Image>()->sprite();
        return s ? std::optional<std::string>(s->resourcePath) : std::nullopt;
    }
};

// The cases run in order on one host, so each sees what the one before it left. That is why "url:"
// and "sess:" come after rows that filled those fields: they show that an empty value is stored,
// not ignored. Only the first colon ends the key, so the address keeps its port and "a=1:2".
// Spaces stay too, as " 12 " shows.
TEST_F(PageMessageTest, TextRowsTakeTheValueAsItIs) {
    struct Case {
        const char* message;
        std::function<std::string(WebViewManager&)> field;
        const char* expected;
    } cases[] = {
        {"sess:abc", [](auto& h) { return h.session_id; }, "abc"},
        {"gold:12,345 G", [](auto& h) { return h.char_gold; }, "12,345 G"},
        {"service_p:1,234", [](auto& h) { return h.service_p; }, "1,234"},
        {"lv: 12 ", [](auto& h) { return h.charlv; }, " 12 "},
        {"url:http://127.0.0.1:8181/mv.php?a=1:2", [](auto& h) { return h.GetUrl(); },
         "http://127.0.0.1:8181/mv.php?a=1:2"},
        {"url:", [](auto& h) { return h.GetUrl(); }, ""},
        {"sess:", [](auto& h) { return h.session_id; }, ""},
        {"gold:%41+b", [](auto& h) { return h.char_gold; }, "%41+b"},  // plain text is not unescaped
    };
    for (const Case& c : cases) {
        send(c.message);
        EXPECT_EQ(c.field(host()), c.expected) << c.message;
    }
    // The loop reads only the host's field. The session key must also reach DataManager, which is
    // checked here with a fresh value.
    send("sess:k1");
    EXPECT_EQ(DataManager::Instance()->session_id, "k1");
    EXPECT_TRUE(log.lines().empty());
}

// A plus becomes a space and %XX becomes one byte, so "100%25+sure" gives "100% sure". An escape
// that is not two hex digits stays as written, as with "50%" and "%zz". Bytes that are not UTF-8
// turn into the replacement character, whose three bytes are EF BF BD.
TEST_F(PageMessageTest, EscapedRowsAreUnescaped) {
    struct Case {
        const char* message;
        std::function<std::string(WebViewManager&)> field;
        const char* expected;
    } cases[] = {
        {"name:%E5%8B%87%E8%80%85", [](auto& h) { return h.charname; }, "勇者"},
        {"name:Sir+Lancelot", [](auto& h) { return h.charname; }, "Sir Lancelot"},
        {"job:Knight", [](auto& h) { return h.jobname; }, "Knight"},
        {"job:100%25+sure", [](auto& h) { return h.jobname; }, "100% sure"},
        {"job:50%", [](auto& h) { return h.jobname; }, "50%"},  // a lone percent stays
        {"job:%zz", [](auto& h) { return h.jobname; }, "%zz"},
        {"footer_news:%E3%81%8A%E7%9F%A5%E3%82%89%E3%81%9B", [](auto& h) { return h.news_text; }, "お知らせ"},
        {"footer_news:%FF", [](auto& h) { return h.news_text; }, "\xEF\xBF\xBD"},  // not UTF-8: replaced
    };
    for (const Case& c : cases) {
        send(c.message);
        EXPECT_EQ(c.field(host()), c.expected) << c.message;
    }
}

// Pointers to members let one table of values run against each field, so a new integer row needs
// one more line in rows. A value that does not parse must leave the field alone and write exactly
// one error.
TEST_F(PageMessageTest, IntegerRowsParseOrChangeNothing) {
    using Field = std::int32_t WebViewManager::*;
    struct Row {
        const char* key;
        Field field;
        // True when the row accepts commas inside the number. It selects which pair of columns in
        // Value applies.
        bool grouped;
    } rows[] = {
        {"life:", &WebViewManager::char_life, true}, {"maxlife:", &WebViewManager::char_maxlife, true},
        {"mana:", &WebViewManager::char_mana, true}, {"maxmana:", &WebViewManager::char_maxmana, true},
        {"reqexp:", &WebViewManager::reqexp, true},  {"nextex:", &WebViewManager::nextex, true},
        {"se:", &WebViewManager::se_id, false},
    };
    // Commas are dropped wherever they stand, with no check for groups of three: "1,2" gives 12 on
    // a grouped row and is refused on se:. A comma alone leaves no digits and fails on both kinds.
    // The two int32 limits pass, and 2147483648, one above the upper limit, fails instead of
    // wrapping.
    struct Value {
        const char* text;
        bool ok;
        std::int32_t plain;  // result as an integer, when ok
        bool groupedOk;
        std::int32_t grouped;
    } values[] = {
        {"42", true, 42, true, 42},
        {" -7 ", true, -7, true, -7},
        {"+5", true, 5, true, 5},
        {"2147483647", true, 2147483647, true, 2147483647},
        {"-2147483648", true, -2147483648, true, -2147483648},
        {"1,234", false, 0, true, 1234},
        {"1,2", false, 0, true, 12},
        {"2147483648", false, 0, false, 0},
        {"", false, 0, false, 0},
        {"abc", false, 0, false, 0},
        {"1.5", false, 0, false, 0},
        {"1 2", false, 0, false, 0},
        {"0x10", false, 0, false, 0},
        {",", false, 0, false, 0},
    };
    for (const Row& r : rows) {
        for (const Value& v : values) {
            // None of the values parses to 99, so a field that still holds 99 proves the message
            // changed nothing.
            host().*r.field = 99;
            log.clear();
            send(std::string(r.key) + v.text);
            const bool ok = r.grouped ? v.groupedOk : v.ok;
            // With "1,234", life: expects 1234 and no error, while se: expects the field to stay
            // 99 and one error.
            const std::int32_t want = ok ? (r.grouped ? v.grouped : v.plain) : 99;
            EXPECT_EQ(host().*r.field, want) << r.key << v.text;
            EXPECT_EQ(log.errors().size(), ok ? 0u : 1u) << r.key << v.text;
        }
    }
    // p_tracker: parsed, nothing else.
    log.clear();
    // Of these two messages only "x" may log an error. That is how the test sees that the value is
    // parsed, as it has no field to compare.
    send("p_tracker:12");
    send("p_tracker:x");
    EXPECT_EQ(log.errors().size(), 1u);
}

// A new number above zero sets the flag to 1, and a new number of zero or below sets it to 2. A
// refused value leaves both id and flag as they were: after "bgm:-1", the message "bgm:1,2" still
// shows -1 and 2, since this row takes no commas.
TEST_F(PageMessageTest, MusicCueChangesOnlyForANewTrackNumber) {
    struct Step {
        const char* message;
        std::int32_t id, flag;
    } steps[] = {
        {"bgm:3", 3, 1},    {"bgm:3", 3, 1},  {"bgm:0", 0, 2},   {"bgm:-1", -1, 2},
        {"bgm:1,2", -1, 2}, {"bgm:x", -1, 2}, {"bgm:11", 11, 1},
    };
    for (const Step& s : steps) {
        send(s.message);
        EXPECT_EQ(host().bgm_id, s.id) << s.message;
        EXPECT_EQ(host().bgm_change_flg, s.flag) << s.message;
    }
    // Repeating the current number after the player consumed the cue sets nothing.
    frames(1);
    // The frame above brought the flag back to 0. Had the repeated 11 counted as a new track, the
    // flag would be 1 again.
    send("bgm:11");
    EXPECT_EQ(host().bgm_change_flg, 0);
    // The two errors come from "bgm:1,2" and "bgm:x" in the table; the repeats are not errors.
    EXPECT_EQ(log.errors().size(), 2u);
}

// The value is compared as text, not parsed: " 1", "01" and "1 " light nothing although each could
// be read as the number 1. All six images are checked after each message, so the button lit before
// must have gone back to its off icon.
TEST_F(PageMessageTest, HighlightLightsOneButtonByTextOnly) {
    // Index i in this array belongs to index i in names, and the lit value is i + 1. These strings
    // are looked up in the scene, so "OhterButton" has to stay spelled as the scene object is.
    const char* objects[] = {"MyPageButton", "QuestButton", "CharacterButton",
                             "GuildButton",  "ShopButton",  "OhterButton"};
    const char* names[] = {"mypage", "quest", "character", "guild", "shop", "other"};
    struct Case {
        const char* value;
        int lit;  // 1..6, or 0 for none
    } cases[] = {{"1", 1}, {"2", 2},  {"3", 3},  {"4", 4}, {"5", 5}, {"6", 6},
                 {"9", 0}, {" 1", 0}, {"01", 0}, {"", 0},  {"1 ", 0}};
    for (const Case& c : cases) {
        send(std::string("button_highlight:") + c.value);
        for (int i = 0; i < 6; ++i) {
            // For value "3" only i = 2 matches, so CharacterButton must show
            // Images/icon_character_on and the other five their _off icon.
            const std::string want = std::string("Images/icon_") + names[i] + (i + 1 == c.lit ? "_on" : "_off");
            EXPECT_EQ(icon(objects[i]), want) << "value \"" << c.value << "\" " << objects[i];
        }
    }
}

// This uses ClientTest itself because PageMessageTest builds the scene in SetUp, and here the icon
// file has to be gone before the build. The test therefore belongs to the ClientTest suite, and a
// filter on PageMessageTest does not run it. The button must end up with no sprite, not with its
// off icon.
TEST_F(ClientTest, HighlightWithAMissingIconSetsNoSprite) {
    std::filesystem::remove(resources / "Images/icon_guild_on.png");
    buildScene();
    WebViewManager::Instance()->OnPageMessage("button_highlight:4");
    auto* image = engine.scene().find("GuildButton")->getComponent<engine::Image>();
    EXPECT_FALSE(image->sprite().has_value());
}

// The steps depend on their order. The first "menu:off" finds the header already hidden and must
// not move it by another 1000. The second "menu:on" must likewise leave it at its start position.
// "menu:ON" and "menu:" match neither word and keep whatever state the step before left.
TEST_F(PageMessageTest, MenuRowShowsAndHidesOnlyOnAChange) {
    const engine::Vec3 start = host().HeaderStartPos();
    const engine::Vec3 hidden = start + engine::Vec3(0, 1000, 0);  // the landing load hid it once
    struct Step {
        const char* message;
        bool visible;
        engine::Vec3 header;
    } steps[] = {
        {"menu:off", false, hidden}, {"menu:on", true, start},    {"menu:on", true, start},
        {"menu:ON", true, start},    {"menu:off", false, hidden}, {"menu:", false, hidden},
    };
    for (const Step& s : steps) {
        send(s.message);
        EXPECT_EQ(host().menuVisible, s.visible) << s.message;
        EXPECT_EQ(engine.scene().find("HeaderPanel")->transform().position(), s.header) << s.message;
    }
}

TEST_F(PageMessageTest, WebViewUserIdIsStoredAtOnceButTheLandingStays) {
    // Both counts are taken after the scene was built, so only what the message itself causes is
    // measured: one commit and no page load.
    const auto commits = engine.settings().commitCount();
    const auto loads = view().loadCount;
    send("webv_uid:u-77");
    EXPECT_EQ(host().WebViewUid(), "u-77");
    EXPECT_EQ(engine.settings().getString("webv_uid"), "u-77");
    EXPECT_EQ(engine.settings().commitCount(), commits + 1);
    EXPECT_FALSE(engine.settings().hasPendingChanges());
    EXPECT_EQ(view().loadCount, loads);
    EXPECT_EQ(traced("settings_flushed").size(), 1u);
}

// An id goes into every landing address as it is: one too long (HTTP 414) or
// with characters that change the address is refused with one line.
// The page's id is kept as sent, whatever its text; it is a secret in every
// recorded line (on a landing page it alone gets the player a session).
TEST_F(PageMessageTest, AnyWebViewUserIdFromThePageIsKeptAndNeverRecorded) {
    // The ids cover great length, a character that would split a query, a space with non-ASCII
    // text, terminal control bytes and an embedded NUL. The s suffix matters for the last one: as
    // a plain literal it would end at the NUL and become just "u".
    for (const std::string& uid : {std::string(20000, 'a'), "u1&sess=stolen"s, "u 1 \xe3\x81\x82 id"s,
                                   "uid-\x1b]0;x\x07\x1b[2J"s, "u\0after-the-nul"s}) {
        log.clear();
        traceLines.clear();
        send("webv_uid:" + uid);
        EXPECT_EQ(host().WebViewUid(), uid);
        EXPECT_EQ(engine.settings().getString("webv_uid"), uid);
        EXPECT_TRUE(log.errors().empty());
        // The id is written into an ordinary log line on purpose, to show that masking works on
        // any text that quotes it and not only on the message that brought it.
        engine::logError("a page text quoting " + uid);
        // Searching for the first 14 bytes, or the whole id when it is shorter, also catches a
        // line that records only the start of a long id.
        for (const auto& line : traceLines) EXPECT_EQ(line.find(uid.substr(0, 14)), std::string::npos) << line;
        ASSERT_EQ(log.errors().size(), 1u);
        EXPECT_EQ(log.errors()[0], "a page text quoting " + engine::maskedSecret(uid));
    }
}

// The session key that a page puts into any text (an alert, a bad value, a
// name) is masked in every log line and trace event.
TEST_F(PageMessageTest, TheSessionKeyIsMaskedWhereverAPageRepeatsIt) {
    const std::string key = "0f3a9c2e7b1d4a60";
    send("sess:" + key);
    log.clear();
    traceLines.clear();
    // The key is not a number, so this message makes the client log a bad value that contains it.
    // The next two put it into text fields.
    send("bgm:" + key);
    send("name:" + key);
    send("footer_news:news%20" + key);
    engine::logInfo("page alert: your key is " + key);
    engine::trace("alert", {{"text", "key " + key + " \"quoted\""}});
    // On an empty log the loop below would pass without checking anything.
    ASSERT_FALSE(log.lines().empty());
    for (const auto& l : log.lines()) EXPECT_EQ(l.text.find(key), std::string::npos) << l.text;
    bool alert = false;
    for (const auto& line : traceLines) {
        EXPECT_EQ(line.find(key), std::string::npos) << line;
        // The key is 16 characters long, hence "<16 bytes>". Finding this text shows that the
        // alert event was recorded with the key masked, not left out of the trace.
        alert = alert || line.find("key <16 bytes>") != std::string::npos;
    }
    EXPECT_TRUE(alert);
    EXPECT_EQ(host().charname, key) << "the value itself stays whole";
}

// An empty id starts nothing, so the missing template is not noticed. With a real id the value is
// stored even though the purchase object cannot be made, and the single error names the template
// path.
TEST_F(PageMessageTest, ProductIdWithoutThePurchaseTemplateLogsOneError) {
    engine.resources().unregisterTemplate("Templates/Action/PurchaseAction");
    const auto objects = engine.scene().objectCount();
    send("product_id:");
    EXPECT_TRUE(log.errors().empty());
    send("product_id:gem_100");
    EXPECT_EQ(host().ProductId(), "gem_100");
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_NE(log.errors()[0].find("Templates/Action/PurchaseAction"), std::string::npos);
    // The objects are counted after a frame, so anything the failed purchase left in the scene
    // would show up.
    frames(1);
    EXPECT_EQ(engine.scene().objectCount(), objects);
    // An empty value is also the way to clear the id stored by the earlier message.
    send("product_id:");
    EXPECT_EQ(host().ProductId(), "");
}

// Each round sets up a purchase object and a running shop call, ends the purchase with one status,
// and checks the clean-up. All three statuses remove the object and clear isLoading; only "OK"
// loads the page again.
TEST_F(PageMessageTest, EndOfAPurchaseReloadsOnOkAndClearsTheFlags) {
    struct Case {
        const char* status;
        bool reloads;
    } cases[] = {{"OK", true}, {"FAILED", false}, {"TIMEOUT", false}};
    // The reload after "OK" must go to this address, the last one the page gave with url:.
    send("url:http://127.0.0.1:8181/shop_item.php");
    for (const Case& c : cases) {
        engine::SceneObject& purchase =
            engine.scene().createObject("PurchaseAction", engine.scene().find("WebViewManager"));
        DataManager& data = *DataManager::Instance();
        // A shop call in flight holds isLoading.
        engine::SceneObject& call = engine.scene().createObject("Call");
        call.addComponent<ShopDataApi>().Request();
        // The flag has to be set before the purchase ends, or finding it false afterwards would
        // prove nothing.
        ASSERT_TRUE(data.isLoading) << c.status;
        ASSERT_FALSE(data.primeManager->isPrime) << c.status;
        const auto loads = view().loadCount;
        host().OnPurchaseEnd(&purchase, c.status);
        // The purchase object is looked for only after a frame has run. It must be gone before the
        // next round creates another one under the same name.
        frames(1);
        EXPECT_EQ(engine.scene().find("PurchaseAction"), nullptr) << c.status;
        EXPECT_EQ(view().loadCount, loads + (c.reloads ? 1 : 0)) << c.status;
        if (c.reloads) {
            EXPECT_EQ(view().loads.back(), "http://127.0.0.1:8181/shop_item.php");
        }
        EXPECT_FALSE(data.isLoading) << c.status;
        EXPECT_FALSE(data.primeManager->isPrime) << c.status;
        // The call's own end no longer frees a flag it does not hold.
        engine.scene().destroy(call);
        frames(1);
        EXPECT_FALSE(data.isLoading) << c.status;
    }
}

// The values of support_mail: and gp_review: do not reach the opened address, as "anything"
// appears nowhere in the result. The open_browser: address arrives as one unchanged string, with
// its spaces and semicolon.
TEST_F(PageMessageTest, LinksOpenWithTheSystemNeverAShell) {
    send("support_mail:anything");
    send("gp_review:");
    send("open_browser:https://example.invalid/a b?c=1;rm -rf /");
    const std::vector<std::string> want = {
        "mailto:support%40quorvel.example?subject=%E3%82%A2%E3%83%97%E3%83%AA%E3%81%AB%E9%96%A2%E3%81%99%E3%82%8B"
        "%E5%95%8F%E3%81%84%E5%90%88%E3%82%8F%E3%81%9B",
        "market://details?id=com.example.quorvel",
        "https://example.invalid/a b?c=1;rm -rf /",
    };
    EXPECT_EQ(opened(), want);
    EXPECT_EQ(traced("url_opened").size(), 3u);
}

// Only web addresses go to the browser; anything else is one line naming the
// scheme, never the address (its query may carry the session key).
TEST_F(PageMessageTest, OpenBrowserOpensOnlyWebAddresses) {
    // Each pair holds an address and the text its error line must contain. The scheme is compared
    // whole, so "HTTPS-not" does not pass as https, and the log shows it in lower case. An address
    // starting with "//" counts as having no scheme. mailto: is refused here although
    // support_mail: opens such an address itself.
    const char* refused[][2] = {
        {"file:///etc/passwd", "\"file:\""},
        {"javascript:alert(1)", "\"javascript:\""},
        {"data:text/html,<script>x</script>", "\"data:\""},
        {"smb://server/share", "\"smb:\""},
        {"ssh://root@host", "\"ssh:\""},
        {"mailto:a@b.example?attach=/home/me/.ssh/id_rsa", "\"mailto:\""},
        {"HTTPS-not://x", "\"https-not:\""},
        {"//example.org/?sess=secret", "without a scheme"},
        {"", "without a scheme"},
    };
    for (const auto& [address, named] : refused) {
        log.clear();
        send(std::string("open_browser:") + address);
        ASSERT_EQ(log.errors().size(), 1u) << address;
        EXPECT_NE(log.errors()[0].find(named), std::string::npos) << log.errors()[0];
        // "passwd" and "secret" occur only in the parts of the addresses after the scheme, so
        // finding either would mean the address was logged.
        EXPECT_EQ(log.errors()[0].find("passwd"), std::string::npos) << log.errors()[0];
        EXPECT_EQ(log.errors()[0].find("secret"), std::string::npos) << log.errors()[0];
    }
    EXPECT_TRUE(opened().empty());
    EXPECT_TRUE(traced("url_opened").empty());
    // The case of the scheme does not matter for the check, and the address is opened with its
    // letters as sent.
    send("open_browser:HTTP://example.org/");
    send("open_browser:https://example.org/?sess=secret");
    EXPECT_EQ(opened(), (std::vector<std::string>{"HTTP://example.org/", "https://example.org/?sess=secret"}));
}

// The address opened goes to the system whole; the trace masks the session
// key in it as it does in the page message that asked for it.
TEST_F(PageMessageTest, OpenedAddressesAreTracedWithTheSessionKeyMasked) {
    const std::string key = "0f3a9c2e7b1d4a60";
    send("sess:" + key);
    // The first has the session key in a query, the second in a path, where only its value gives
    // it away. The third has a different key of 11 characters, which must be masked because it
    // follows "sess=".
    const std::string addresses[] = {
        "https://example.org/help?sess=" + key + "&x=1",
        "https://example.org/p/" + key + "/page",
        "https://example.org/?other=1&sess=another-key",
    };
    // Sent through the backend and not through send, so the trace of the page message itself is
    // among the lines searched at the end.
    for (const std::string& a : addresses) backends.webView->deliverMessage("open_browser:" + a);
    frames(1);
    EXPECT_EQ(opened(), std::vector<std::string>(std::begin(addresses), std::end(addresses)));
    const auto lines = traced("url_opened");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(engine::TraceFields::parse(lines[0])["url"], "https://example.org/help?sess=<16 bytes>&x=1");
    EXPECT_EQ(engine::TraceFields::parse(lines[1])["url"], "https://example.org/p/<16 bytes>/page");
    EXPECT_EQ(engine::TraceFields::parse(lines[2])["url"], "https://example.org/?other=1&sess=<11 bytes>");
    for (const auto& l : traceLines) EXPECT_EQ(l.find(key), std::string::npos) << l;
}

// A failed open names the scheme and host only: a query may carry the session
// key, and a page may send an address of megabytes.
TEST_F(PageMessageTest, FailedLinkLineNamesSchemeAndHostOnly) {
    // Refuses each address with a fixed reason, which the expected lines repeat after the last
    // colon.
    struct Refusing : engine::UrlOpener {
        bool open(const std::string&, std::string& error) override {
            error = "no handler";
            return false;
        }
    };
    engine.app().setUrlOpener(std::make_unique<Refusing>());
    // User name and password are dropped while the port stays, and "/..." stands for the rest of
    // the address only when there is one. The host of 2,097,152 letters is cut to 64. A control
    // byte or a byte outside ASCII becomes "?". The last address is split into two literals
    // because "\x01" followed directly by "a" would be read as one longer hex escape.
    const struct {
        std::string address;
        std::string shown;
    } cases[] = {
        {"https://user:pw@game.example:8443/menu.php?sess=secret",
         "cannot open https://game.example:8443/...: no handler"},
        {"http://example.org", "cannot open http://example.org: no handler"},
        {"https://" + std::string(2 << 20, 'h') + "/?sess=secret",
         "cannot open https://" + std::string(64, 'h') + "/...: no handler"},
        {"http://ex\x01"
         "ample\xff.org/",
         "cannot open http://ex?ample?.org/...: no handler"},
    };
    for (const auto& c : cases) {
        log.clear();
        send("open_browser:" + c.address);
        ASSERT_EQ(log.errors().size(), 1u);
        EXPECT_EQ(log.errors()[0], c.shown);
    }
    log.clear();
    // A mailto address has no host, so only its scheme is shown.
    send("support_mail:");
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_EQ(log.errors()[0], "cannot open mailto:...: no handler");
}

// A key must match from the first byte to its colon, with the same case: " sess:abc", "SESS:abc"
// and a bare "sess" are all unknown. Quiet refers to the log and the fields; the page check still
// traces a message such as the empty one as an unknown_key problem.
TEST_F(PageMessageTest, UnknownMessagesAreIgnoredQuietly) {
    // A key of the same length as a known one ("footer_news:"), and keys
    // that only start or end like one.
    for (const char* m : {"", "hello", "SESS:abc", " sess:abc", "sess", "bgm", "unknown:1", "footer_newz:x",
                          "xsess:abc", "sess_:abc", "news:x"})
        send(m);
    EXPECT_EQ(host().session_id, "");
    EXPECT_EQ(host().news_text, "");
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
