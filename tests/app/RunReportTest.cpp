// The run report from trace lines: what it counts, how it files each event,
// and that nothing from outside (page texts, secrets) reaches the page
// unescaped or unmasked.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/common/RunReport.h"
#include "support/TempDir.h"

namespace {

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
    EXPECT_EQ(s.frames, 9u);
    EXPECT_EQ(s.pageLoads, 1u);
    EXPECT_EQ(s.messagesByKey, (std::map<std::string, std::uint64_t>{{"gold", 2}, {"menu", 1}}));
    EXPECT_EQ(s.purchasesStarted, 3u);
    EXPECT_EQ(s.purchasesRegistered, 1u);
    EXPECT_EQ(s.purchasesFailed, 2u);  // the refused registration and the store's failure
    EXPECT_EQ(s.paymentsLater, 1u);
    EXPECT_EQ(s.alerts, 1u);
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
        {"pending_watch", "", "store"},
        {"purchase_alert", "", "alert"},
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
    r.addLine(R"({"frame":1,"event":"page_message","text":"sess:0123456789abcdef"})");
    r.addLine(R"({"frame":2,"event":"page_load","url":"http://h/menu.php?sess=0123456789abcdef&x=1"})");
    r.addLine(
        R"({"frame":3,"event":"http_request","headers":{"session_id":"0123456789abcdef"},"fields":[{"name":"payload","value":"PAYLOAD-IN-CLEAR"},{"name":"product_id","value":"p1"}]})");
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

TEST(RunReport, AFolderThatCannotBeMadeIsAClearError) {
    testsupport::TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    app::RunReport r;
    std::string error;
    EXPECT_FALSE(r.open(dir.path() / "file" / "report", error));
    EXPECT_NE(error.find("cannot make the report folder"), std::string::npos) << error;
}

}  // namespace
