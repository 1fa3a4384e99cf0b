// The run report from trace lines: what it counts, how it files each event,
// and that nothing from outside (page texts, secrets) reaches the page
// unescaped or unmasked.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/common/RunReport.h"
#include "support/TempDir.h"

namespace {

// Feeds trace lines to app::RunReport and checks its counters, its list of purchases and the HTML
// page it writes. The order of calls is open() with a folder, addLine() for the events, then
// write(); read() loads the finished page for text searches. summary() and purchases() can be read
// once the lines are added, before write(). Where hiding matters, a search for the raw text is
// joined by one for an escaped or masked form, so that an empty page would not pass. ReportPage
// holds an opened report for the tests that need just that.
std::string read(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(RunReport, CountsTheSummaryFromTheLines) {
    testsupport::TempDir dir;
    app::RunReport r;
    std::string error;
    ASSERT_TRUE(r.open(dir.path() / "report", error)) << error;
    // Seventeen lines: three purchases that end in three ways, a payment reported twice, log lines
    // of two levels, and a last line that is not JSON and must be passed over without spoiling the
    // counts.
    for (const char* line : {
             R"({"frame":1,"event":"page_load","url":"http://127.0.0.1:8180/top.php"})",
             R"({"frame":2,"event":"page_message","text":"gold:12"})",
             R"({"frame":2,"event":"page_message","text":"gold:13"})",
             R"({"frame":2,"event":"page_message","text":"menu:on"})",
             R"({"frame":3,"event":"store_call","operation":"purchase","product_id":"p"})",
             R"({"frame":4,"event":"shop_call_end","call":"ShopBuyApi","status":"OK","error_code":0})",
             R"({"frame":5,"event":"store_call","operation":"purchase","product_id":"p"})",
             R"({"frame":6,"event":"shop_call_end","call":"ShopBuyApi","status":"OK","error_code":11})",
             R"({"frame":7,"event":"store_call","operation":"purchase","product_id":"p"})",
             R"({"frame":8,"event":"store_event","name":"purchase_failed"})",
             R"({"frame":8,"event":"pending_payment","product_id":"p","state":"pending","order_id":"o"})",
             R"({"frame":8,"event":"pending_payment","product_id":"p","state":"completed","order_id":"o"})",
             R"({"frame":8,"event":"shop_call_end","call":"ShopDataApi","status":"TIMEOUT"})",
             R"({"frame":9,"event":"alert","text":"x"})",
             R"({"frame":9,"event":"log","level":"error","text":"bad"})",
             R"({"frame":9,"event":"log","level":"info","text":"fine"})",
             "not a trace line",
         })
        r.addLine(line);
    const auto& s = r.summary();
    // The highest frame number, not the number of lines.
    EXPECT_EQ(s.frames, 9u);
    EXPECT_EQ(s.pageLoads, 1u);
    // The key is the text before the colon; the values 12 and 13 both fall under gold.
    EXPECT_EQ(s.messagesByKey, (std::map<std::string, std::uint64_t>{{"gold", 2}, {"menu", 1}}));
    EXPECT_EQ(s.purchasesStarted, 3u);
    // Status OK only says that the call came back. Of the two OK answers, the one with error_code
    // 0 registers the purchase and the one with 11 is refused.
    EXPECT_EQ(s.purchasesRegistered, 1u);
    EXPECT_EQ(s.purchasesFailed, 2u);  // the refused registration and the store's failure
    // The pending line counts; the completed line for the same order adds nothing.
    EXPECT_EQ(s.paymentsLater, 1u);
    EXPECT_EQ(s.alerts, 1u);
    // Only the log line of level error counts here; the shop call that timed out and the line that
    // is not JSON do not.
    EXPECT_EQ(s.errors, 1u);
    ASSERT_TRUE(r.write(error)) << error;
    EXPECT_NE(read(r.page()).find("data-summary=\"purchases registered\"><div class=\"n\">1<"), std::string::npos);
}

TEST(RunReport, FilesEachEventUnderItsKind) {
    const struct {
        const char* event;
        const char* level;
        const char* kind;
    } cases[] = {
        {"page_load", "", "page"},
        {"load_error", "", "page"},
        {"url_opened", "", "page"},
        {"page_message", "", "message"},
        {"shop_call_end", "", "shop"},
        {"http_request", "", "http"},
        {"store_event", "", "store"},
        {"receipt_saved", "", "store"},
        {"recovery_pass", "", "store"},
        {"purchase_alert", "", "store"},  // the purchase flow's record of an alert also traced as alert
        {"pending_watch", "", "store"},
        {"alert", "", "alert"},
        {"widget", "", "chrome"},
        {"failure_panel", "", "chrome"},
        {"audio", "", "audio"},
        {"setting_written", "", "settings"},
        {"settings_flushed", "", "settings"},
        {"script", "", "script"},
        {"snapshot", "", "snapshot"},
        {"log", "error", "error"},
        {"log", "info", "log"},
        {"something_new", "", "other"},
    };
    for (const auto& c : cases) {
        nlohmann::ordered_json line{{"event", c.event}};
        // level is added only where the row has one, so the other events must be filed without
        // that field. For log events it decides between error and log.
        if (*c.level) line["level"] = c.level;
        EXPECT_EQ(app::RunReport::kindOf(c.event, line), c.kind) << c.event;
    }
}

TEST(RunReport, PageTextIsEscapedAndSecretsShowOnlyTheirSize) {
    testsupport::TempDir dir;
    app::RunReport r;
    std::string error;
    ASSERT_TRUE(r.open(dir.path(), error)) << error;
    // A page can send any text; a line written by another tool may carry
    // secrets in the clear.
    r.addLine(R"({"frame":1,"event":"page_message","text":"name:<script>alert(1)</script>\"'&"})");
    // The same 16 characters arrive as a message, a query value, a header and a snapshot field, so
    // masking has to work in each of these places.
    r.addLine(R"({"frame":1,"event":"page_message","text":"sess:0123456789abcdef"})");
    r.addLine(R"({"frame":2,"event":"page_load","url":"http://h/menu.php?sess=0123456789abcdef&x=1"})");
    r.addLine(
        R"({"frame":3,"event":"http_request","headers":{"session_id":"0123456789abcdef"},"fields":[{"name":"payload","value":"PAYLOAD-IN-CLEAR"},{"name":"product_id","value":"p1"}]})");
    // Here the secret is marked by the value of "key" and not by a field name of its own. Its 18
    // characters give the size of 18 bytes looked for below.
    r.addLine(R"({"frame":4,"event":"setting_written","key":"signature","value":"SIGNATURE-IN-CLEAR"})");
    r.addLine(
        R"({"frame":5,"event":"snapshot","page_host":{"session_id":"0123456789abcdef","char_gold":"<marquee>"},"label":"<blink>"})");
    ASSERT_TRUE(r.write(error)) << error;
    const std::string page = read(r.page());
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;&quot;&#39;&amp;"), std::string::npos);
    EXPECT_EQ(page.find("<blink>"), std::string::npos);
    EXPECT_EQ(page.find("<marquee>"), std::string::npos);
    EXPECT_NE(page.find("&lt;marquee&gt;"), std::string::npos);
    for (const char* secret : {"0123456789abcdef", "PAYLOAD-IN-CLEAR", "SIGNATURE-IN-CLEAR"})
        EXPECT_EQ(page.find(secret), std::string::npos) << secret;
    EXPECT_NE(page.find("sess:&lt;16 bytes&gt;"), std::string::npos);
    EXPECT_NE(page.find("&lt;18 bytes&gt;"), std::string::npos);  // the signature
    EXPECT_NE(page.find("p1"), std::string::npos);                // what is no secret stays
    // The page asks for nothing outside itself.
    EXPECT_EQ(page.find("src=\"http"), std::string::npos);
    EXPECT_EQ(page.find("<link"), std::string::npos);
}

// A report open in a folder of its own; written() writes it and reads the page.
class ReportPage : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(r.open(dir.path(), error)) << error; }
    std::string written() {
        EXPECT_TRUE(r.write(error)) << error;
        return read(r.page());
    }
    // Declared before r, so r is destroyed first and the folder object outlasts the report written
    // into it.
    testsupport::TempDir dir;
    app::RunReport r;
    std::string error;
};

// One row per purchase: a purchase whose registration failed five times is
// one purchase with five attempts, still pending; beside it one credited,
// one refused, one the store failed, and a stored receipt of an earlier run.
TEST_F(ReportPage, ShowsOneRowPerPurchaseWithItsStepsAttemptsAndOutcome) {
    // A JSON object without its opening brace, so that buyOf can put the frame number in front.
    // PRODUCT is a marker that buyOf swaps for the product id.
    const std::string buy =
        R"("event":"http_request","method":"POST","url":"https://s/app/shop.php?action=buy","fields":[{"name":"product_id","value":"PRODUCT"},{"name":"signed_data","value":"<80 bytes>"}]})";
    auto buyOf = [&](int frame, const std::string& product) {
        std::string l = buy;
        // find is case sensitive, so it passes over product_id and stops at the marker, whose 7
        // letters are replaced. l is a copy, which leaves buy whole for the next call.
        l.replace(l.find("PRODUCT"), 7, product);
        return "{\"frame\":" + std::to_string(frame) + "," + l;
    };
    std::vector<std::string> lines = {
        R"({"frame":10,"event":"store_call","operation":"purchase","product_id":"p.100","developer_payload":"<32 bytes>"})",
        R"({"frame":11,"event":"store_screen","product_id":"p.100","choice":"approve"})",
        R"({"frame":11,"event":"store_event","name":"purchase_succeeded","order_id":"SBX.1","purchase_token":"<40 bytes>"})",
        R"({"frame":12,"event":"receipt_saved","product_id":"p.100","moved_to_backlog":0,"durable":true})",
    };
    // Five attempts at frames 20, 30 and so on up to 60, each with its result one frame later. The
    // answer stands only in the http_result line, so the report has to carry it over to the
    // attempt that shop_call_end closes as FAILED.
    for (int i = 0; i < 5; ++i) {
        lines.push_back(buyOf(20 + 10 * i, "p.100"));
        lines.push_back(
            "{\"frame\":" + std::to_string(21 + 10 * i) +
            R"(,"event":"http_result","url":"https://s/app/shop.php?action=buy","outcome":"failed","error":"HTTP 500","answer":"<h1>maintenance</h1>"})");
        lines.push_back("{\"frame\":" + std::to_string(21 + 10 * i) +
                        R"(,"event":"shop_call_end","call":"ShopBuyApi","status":"FAILED"})");
    }
    // Four more purchases. p.500 is bought twice, and the second store_call has to start a row of
    // its own instead of adding to the credited one. The last registration follows a recovery_pass
    // and has no store_call before it, which marks it as a receipt from an earlier run.
    for (
        const char* l : {
            R"({"frame":80,"event":"store_call","operation":"purchase","product_id":"p.500"})",
            R"({"frame":81,"event":"store_event","name":"purchase_succeeded","order_id":"SBX.2"})",
            R"({"frame":82,"event":"http_request","url":"https://s/app/shop.php?action=buy","fields":[{"name":"product_id","value":"p.500"}]})",
            R"({"frame":83,"event":"shop_call_end","call":"ShopBuyApi","status":"OK","error_code":0})",
            R"({"frame":90,"event":"store_call","operation":"purchase","product_id":"p.500"})",
            R"({"frame":91,"event":"store_event","name":"purchase_succeeded","order_id":"SBX.3"})",
            R"({"frame":92,"event":"http_request","url":"https://s/app/shop.php?action=buy","fields":[{"name":"product_id","value":"p.500"}]})",
            R"({"frame":93,"event":"shop_call_end","call":"ShopBuyApi","status":"OK","error_code":4,"answer":"{\"error_code\":4,\"message\":\"signature does not verify\"}"})",
            R"({"frame":95,"event":"store_call","operation":"purchase","product_id":"p.1200"})",
            R"({"frame":96,"event":"store_screen","product_id":"p.1200","choice":"cancel"})",
            R"({"frame":96,"event":"store_event","name":"purchase_failed","response_code":1})",
            R"({"frame":97,"event":"recovery_pass","registers":true})",
            R"({"frame":98,"event":"http_request","url":"https://s/app/shop.php?action=buy","fields":[{"name":"product_id","value":"p.9"}]})",
            R"({"frame":99,"event":"shop_call_end","call":"ShopBuyApi","status":"OK","error_code":0})",
        })
        lines.push_back(l);
    for (const auto& l : lines) r.addLine(l);

    using Outcome = app::RunReport::Purchase::Outcome;
    const auto& p = r.purchases();
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(p[0].orderId, "SBX.1");
    EXPECT_EQ(p[0].token, "<40 bytes>");
    EXPECT_EQ(p[0].attempts.size(), 5u);
    // A FAILED call brings no decision from the shop, so the purchase stays open; an OK answer
    // with a non-zero error_code, as in p[2], closes it as refused.
    EXPECT_EQ(p[0].outcome, Outcome::Open);
    EXPECT_EQ(p[0].attempts[0].answer, "<h1>maintenance</h1>");  // from the transfer's result
    EXPECT_EQ(p[0].steps.size(), 4u);                            // asked, screen, succeeded, receipt saved
    EXPECT_EQ(p[1].outcome, Outcome::Credited);
    EXPECT_EQ(p[2].outcome, Outcome::Refused);
    EXPECT_EQ(p[2].attempts.at(0).code, 4);
    EXPECT_EQ(p[3].outcome, Outcome::StoreFailed);
    EXPECT_TRUE(p[3].attempts.empty());
    EXPECT_TRUE(p[4].earlier);
    EXPECT_EQ(p[4].productId, "p.9");
    EXPECT_EQ(p[4].outcome, Outcome::Credited);

    const std::string page = written();
    EXPECT_NE(page.find("<section id=\"purchases\">"), std::string::npos);
    EXPECT_NE(page.find("still pending: the receipt is kept and registered again after 5 attempts"), std::string::npos);
    EXPECT_NE(page.find("refused with error_code 4"), std::string::npos);
    // The failed call's answer shows under it, escaped, in the table and the timeline.
    EXPECT_NE(page.find("<b>answer</b> &lt;h1&gt;maintenance&lt;/h1&gt;"), std::string::npos);
    EXPECT_NE(page.find("signature does not verify"), std::string::npos);
    EXPECT_EQ(page.find("<h1>maintenance"), std::string::npos);
}

// An alert the purchase flow shows is traced twice (purchase_alert, alert):
// the card and the kind's box count it once.
TEST_F(ReportPage, AnAlertIsCountedOnce) {
    r.addLine(R"({"frame":3,"event":"purchase_alert","text":"購入が完了しました。"})");
    r.addLine(R"({"frame":3,"event":"alert","text":"購入が完了しました。"})");
    // purchase_alert is filed under store, so only the alert line adds to this count.
    EXPECT_EQ(r.summary().alerts, 1u);
    const std::string page = written();
    EXPECT_NE(page.find("data-summary=\"alerts\"><div class=\"n\">1<"), std::string::npos);
    EXPECT_NE(page.find("<span class=\"kind k-alert\">alert</span> 1</label>"), std::string::npos);
}

// Control bytes from a page reach the page as the log lines show them, and
// what the trace masked keeps its size.
TEST_F(ReportPage, ControlBytesAreShownByTheLogRuleAndMaskedValuesKeepTheirSize) {
    r.addLine(R"({"frame":1,"event":"page_message","text":"name:a\u001b[31mb\u0007c\u0000d\re"})");
    r.addLine(R"({"frame":1,"event":"page_message","text":"sess:<32 bytes>"})");
    r.addLine(R"({"frame":2,"event":"page_load","url":"http://h/menu.php?sess=<32 bytes>&x=1"})");
    r.addLine(R"({"frame":3,"event":"snapshot","page_host":{"x":"1"},"label":"shop\u001b]0;title\u0007"})");
    const std::string page = written();
    // Searching by char finds a NUL too; a C string made of it would be empty and match at
    // position 0. int(c) prints the code instead of the raw byte.
    for (char c : {'\x1b', '\x07', '\0', '\r'}) EXPECT_EQ(page.find(c), std::string::npos) << int(c);
    EXPECT_NE(page.find("name:a\\x1b[31mb\\x07c\\x00d\\re"), std::string::npos);
    EXPECT_NE(page.find("shop\\x1b]0;title\\x07"), std::string::npos);
    EXPECT_NE(page.find("sess:&lt;32 bytes&gt;"), std::string::npos);
    EXPECT_NE(page.find("sess=&lt;32 bytes&gt;&amp;x=1"), std::string::npos);
    // The mask from the trace is itself 10 characters long, so masking it a second time would show
    // 10 bytes in place of the real 32.
    EXPECT_EQ(page.find("&lt;10 bytes&gt;"), std::string::npos);
}

// A long run: past the cap the busy kinds are left out of the timeline with
// a note; the purchases, the shop calls and the summary's counts are whole.
TEST_F(ReportPage, ALongRunsTimelineLeavesOutBusyRowsWithANote) {
    const std::uint64_t extra = 1500;
    // The lines are identical, yet each one counts and competes for a row: kTimelineRows of them
    // stay, and the other 1500 appear as "1,500" in the note.
    for (std::uint64_t i = 0; i < app::RunReport::kTimelineRows + extra; ++i)
        r.addLine(R"({"frame":1,"event":"page_message","text":"gold:1"})");
    // Comes after the cap has been passed and must still get its row, since shop calls are not
    // among the kinds left out.
    r.addLine(R"({"frame":2,"event":"shop_call_end","call":"ShopDataApi","status":"FAILED"})");
    EXPECT_EQ(r.summary().messagesByKey.at("gold"), app::RunReport::kTimelineRows + extra);
    const std::string page = written();
    EXPECT_NE(page.find("id=\"left-out\""), std::string::npos);
    EXPECT_NE(page.find("1,500 message"), std::string::npos);
    EXPECT_NE(page.find("data-event=\"shop_call_end\""), std::string::npos);
    std::size_t rows = 0;
    // Counts the rows by their kind attribute, moving one past each hit. The total must be exactly
    // the cap, so that the rows and the number in the note add up to the messages sent.
    for (std::size_t at = page.find("data-kind=\"message\""); at != std::string::npos;
         at = page.find("data-kind=\"message\"", at + 1))
        ++rows;
    EXPECT_EQ(rows, app::RunReport::kTimelineRows);
    // Only the page is left in the folder.
    for (const auto& f : std::filesystem::directory_iterator(dir.path())) EXPECT_EQ(f.path().filename(), "index.html");
}

TEST(RunReport, AFolderThatCannotBeMadeIsAClearError) {
    testsupport::TempDir dir;
    // A regular file stands where the parent folder would be, so making the folder fails whatever
    // rights the test runs with.
    std::ofstream(dir.path() / "file") << "x";
    app::RunReport r;
    std::string error;
    EXPECT_FALSE(r.open(dir.path() / "file" / "report", error));
    EXPECT_NE(error.find("cannot make the report folder"), std::string::npos) << error;
}

}  // namespace
