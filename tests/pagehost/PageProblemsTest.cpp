// The page check: which messages become page problems, what a problem line
// shows, and the flood limit.
#include <nlohmann/json.hpp>

#include "core/DataManager.h"
#include "pagehost/MessageKeys.h"
#include "pagehost/PageProblems.h"
#include "pagehost/WebViewManager.h"
#include "shop/PrimeManager.h"
#include "shop/ShopRecords.h"
#include "support/ClientFixture.h"

namespace {

using Json = nlohmann::json;
using pagehost::PageProblems;

// PageProblems::current() is shared between tests, so it is reset before and after each one;
// otherwise totals, pages and flood counts would carry over. Tests send messages to the host and
// read the resulting problems back from the trace.
class PageProblemsTest : public testsupport::ClientTest {
protected:
    void SetUp() override {
        PageProblems::current().reset();
        buildScene();
        // Events traced while the scene was built would otherwise be returned by the first call of
        // problems.
        traceLines.clear();
    }
    void TearDown() override { PageProblems::current().reset(); }
    void send(const std::string& m) { WebViewManager::Instance()->OnPageMessage(m); }
    // The page problems traced since the last call.
    std::vector<Json> problems() {
        std::vector<Json> out;
        for (const auto& l : traced("page_problem")) out.push_back(Json::parse(l));
        // This drops the whole trace, not only the page problems. A test that also wants other
        // events must read them before calling problems.
        traceLines.clear();
        return out;
    }
};

// The loop runs over the client's own key table, so a key added there is tested with its example
// value without a change here.
TEST_F(PageProblemsTest, EveryKeyWithItsExampleValueIsNoProblem) {
    // Without a session key, rows such as url: would be reported as before_session although their
    // value is fine.
    send("sess:k1");
    for (const auto& k : pagehost::kMessageKeys) {
        if (k.format == pagehost::ValueFormat::ProductId) continue;  // starts a purchase: below
        send(std::string(k.key) + std::string(k.example));
        EXPECT_EQ(problems(), std::vector<Json>()) << k.key << k.example;
    }
    EXPECT_EQ(PageProblems::current().total(), 0u);
}

// A problem does not mean the value was refused: gold: and lv: keep any text, yet "12,80" and
// "12.5" are reported as not_a_number. The life: rows sit at the int32 limits, with -2,147,483,649
// one below the lowest value and 2,147,483,647 the highest allowed. For url:, port 81811 is
// foreign although it begins with 8181, while an upper-case scheme makes no difference.
TEST_F(PageProblemsTest, EachMessageTheClientCannotHandleAsMeantIsNamed) {
    send("sess:k1");
    struct Case {
        const char* message;
        const char* problem;  // empty: none
        const char* nearest = "";
    } cases[] = {
        {"glod:100", "unknown_key", "gold:"},
        {"Gold:100", "unknown_key", "gold:"},
        {"maxlfe:10", "unknown_key", "maxlife:"},
        {"menu on", "unknown_key", "menu:"},
        {"weather:sunny", "unknown_key"},
        {"", "unknown_key"},
        {"bgm:abc", "not_a_number"},
        {"bgm:1,2", "not_a_number"},
        {"bgm:", "empty_value"},
        {"se: ", "empty_value"},
        {"bgm:99999999999", "out_of_range"},
        {"life:-2,147,483,649", "out_of_range"},
        {"life:2,147,483,647", ""},
        {"life:1, 234", "not_a_number"},
        {"lv:12.5", "not_a_number"},
        {"lv:", "empty_value"},
        {"gold:1.2万", "not_a_number"},
        {"gold:12,80", "not_a_number"},
        {"gold:1234567", ""},
        {"gold:-1,234,567", ""},
        {"service_p:", "empty_value"},
        {"menu:maybe", "bad_value"},
        {"menu:", "empty_value"},
        {"footer_news:50%", "bad_value"},
        {"footer_news:%FF", "bad_value"},
        {"footer_news:お知らせ", ""},
        {"footer_news:", ""},
        {"name:Sir+Lancelot", ""},
        {"webv_uid:", "empty_value"},
        {"url:http://evil.example/shop.php", "foreign_url"},
        {"url:http://127.0.0.1:81811/mv.php", "foreign_url"},
        {"url:HTTP://127.0.0.1:8181/mv.php?sess=k1", ""},
        {"url:", "empty_value"},
        {"button_highlight:9", "no_footer_button"},
        {"button_highlight:06", "no_footer_button"},
        {"button_highlight:", "no_footer_button"},
        {"open_browser:file:///etc/passwd", "bad_value"},
        {"open_browser:", "empty_value"},
        {"sess:", "empty_value"},
    };
    for (const Case& c : cases) {
        // Checking for leftovers first makes sure a problem is blamed on the message that caused
        // it and not on the next one.
        const auto p = problems();
        ASSERT_TRUE(p.empty()) << "left over before " << c.message;
        send(c.message);
        const auto got = problems();
        if (*c.problem == '\0') {
            EXPECT_TRUE(got.empty()) << c.message << ": " << Json(got).dump();
            continue;
        }
        ASSERT_EQ(got.size(), 1u) << c.message << ": " << Json(got).dump();
        EXPECT_EQ(got[0]["problem"], c.problem) << c.message;
        // The nearest field may be absent, in which case value returns the empty string that Case
        // has by default.
        EXPECT_EQ(got[0].value("nearest", ""), c.nearest) << c.message;
        EXPECT_FALSE(got[0]["done"].get<std::string>().empty()) << c.message;
        // rfind with position 0 can only match at the start, so this checks that the advice begins
        // with "Send ".
        EXPECT_EQ(got[0]["send_instead"].get<std::string>().rfind("Send ", 0), 0u) << c.message;
        // This message empties the session key. It is restored so that a row added after it is not
        // reported as before_session.
        if (std::string_view(c.message) == "sess:") send("sess:k1");
    }
}

// Two messages give one problem: url: needs the session and menu: does not. The same url: message
// is accepted once the key has arrived.
TEST_F(PageProblemsTest, KeysThatNeedTheSessionAreNamedBeforeIt) {
    send("url:http://127.0.0.1:8181/mv.php");
    send("menu:on");
    auto got = problems();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["problem"], "before_session");
    EXPECT_EQ(got[0]["key"], "url:");
    send("sess:k1");
    send("url:http://127.0.0.1:8181/mv.php");
    EXPECT_TRUE(problems().empty());
}

TEST_F(PageProblemsTest, ProductsTheShopDoesNotListAndSecondPurchasesAreNamed) {
    send("sess:k1");
    DataManager& data = *DataManager::Instance();
    ShopData row;
    row.product_id = "quorvel.sp.100";
    // The list is filled by hand with a single product, which makes quorvel.sp.100 known and
    // quorvel.sp.999 unknown.
    data.shop_data = std::vector<ShopData>{row};
    // The store owes an answer (an inventory asked), as while a purchase runs.
    data.primeManager->ReceiptRequest();
    ASSERT_TRUE(data.primeManager->isPrime);
    // The product is in the list, so the busy store is the only thing left to report.
    send("product_id:quorvel.sp.100");
    auto got = problems();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["problem"], "purchase_running");
    frames(1);  // this host has no store, and says so: the store is free again
    ASSERT_FALSE(data.primeManager->isPrime);
    // Now the store is free, so the one problem must come from the id missing in the list.
    send("product_id:quorvel.sp.999");
    got = problems();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["problem"], "unknown_product");
    send("product_id:");  // only empties the product id
    EXPECT_TRUE(problems().empty());
}

TEST_F(PageProblemsTest, AProblemLineShowsTheMaskedPageAndTheValueEscapedAndCut) {
    send("sess:secret-session-key");
    const std::string page = "http://127.0.0.1:8181/mv.php?sess=secret-session-key";
    backends.webView->deliverMessage("x");  // any message: the view has loaded the landing page
    traceLines.clear();
    WebViewManager::Instance()->WebViewLoad(page);
    send("url:http://evil.example/?sess=secret-session-key");
    // The value is 1000 sevens and an x, so the line shows the first kMaxShown sevens and the full
    // length of 1001 bytes.
    send("gold:" + std::string(1000, '7') + "x");
    send("lv:1\x1b[2J");
    // Sent last, as it empties the session key. The page address still contains the old key, and
    // the loop below expects it masked in this problem as well.
    send("sess:");
    const auto got = problems();
    ASSERT_EQ(got.size(), 4u);
    for (const auto& p : got) {
        EXPECT_EQ(p.dump().find("secret-session-key"), std::string::npos) << p;
        EXPECT_EQ(p["page"], "http://127.0.0.1:8181/mv.php?sess=<18 bytes>");
    }
    // The key in the value is masked like the one in the page address; it is 18 characters long.
    EXPECT_EQ(got[0]["value"], "http://evil.example/?sess=<18 bytes>");
    EXPECT_EQ(got[1]["value"], std::string(PageProblems::kMaxShown, '7') + "... (1001 bytes)");
    EXPECT_EQ(got[2]["value"], "1\\x1b[2J");
    // Pages are collected without their query, so the session key does not get into this set
    // either.
    EXPECT_EQ(PageProblems::current().pages(), std::set<std::string>{"http://127.0.0.1:8181/mv.php"});
}

// Valid messages count towards the limit too. The first kFloodPerSecond fill it without a problem,
// and then the 20 bad ones give a single flood entry and no not_a_number.
TEST_F(PageProblemsTest, AFloodIsOneProblemPerKeyAndSecond) {
    send("sess:k1");
    // One frame: no time passes between these.
    for (int i = 0; i < PageProblems::kFloodPerSecond; ++i) send("life:" + std::to_string(i));
    EXPECT_TRUE(problems().empty());
    for (int i = 0; i < 20; ++i) send("life:bad");
    send("mana:bad");  // another key has its own count
    auto got = problems();
    ASSERT_EQ(got.size(), 2u) << Json(got).dump();
    EXPECT_EQ(got[0]["problem"], "flood");
    EXPECT_EQ(got[0]["key"], "life:");
    EXPECT_EQ(got[1]["problem"], "not_a_number");
    EXPECT_EQ(got[1]["key"], "mana:");
    frames(70);  // more than a second on the virtual clock
    // A new second has begun, so the same bad message is again judged by its value.
    send("life:bad");
    got = problems();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["problem"], "not_a_number");
}

// Here the calls beyond the limit leave no trace at all: the number of problems is exactly
// kFloodPerSecond, with no extra flood entry. The reason passed in is shown after "dropped: ".
TEST_F(PageProblemsTest, RefusedMessagesAreEachAProblemUpToTheFloodLimit) {
    for (int i = 0; i < PageProblems::kFloodPerSecond + 20; ++i)
        PageProblems::current().refusedSender("http://127.0.0.1:8180", "a frame of another site");
    const auto got = problems();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(PageProblems::kFloodPerSecond));
    EXPECT_EQ(got[0]["problem"], "refused_sender");
    EXPECT_EQ(got[0]["page"], "http://127.0.0.1:8180");
    EXPECT_EQ(got[0]["done"], "dropped: a frame of another site");
}

// Case is ignored, as "LV:" shows, and an empty result means no key is close enough. "xp:" and
// "lv:" differ in two places, just as "glod:" and "gold:" do, so the number of differing letters
// alone does not decide.
TEST_F(PageProblemsTest, TheNearestKeyIsOnlyNamedWhenItIsClose) {
    EXPECT_EQ(PageProblems::nearestKey("glod:"), "gold:");
    EXPECT_EQ(PageProblems::nearestKey("footer_nws:"), "footer_news:");
    EXPECT_EQ(PageProblems::nearestKey("buton_highlight:"), "button_highlight:");
    EXPECT_EQ(PageProblems::nearestKey("LV:"), "lv:");
    EXPECT_EQ(PageProblems::nearestKey("xp:"), "");
    EXPECT_EQ(PageProblems::nearestKey("weather:"), "");
    EXPECT_EQ(PageProblems::nearestKey(std::string(1000, 'a')), "");
}

}  // namespace
