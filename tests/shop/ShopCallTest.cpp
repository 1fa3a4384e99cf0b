// The three shop calls against an HTTPS server on loopback: the wire form,
// the records read from each answer, exactly one status word whatever comes
// back, and the one-call-at-a-time guard.
#include <gtest/gtest.h>

#include "core/BuildSettings.h"
#include "core/DataManager.h"
#include "support/HttpTestSupport.h"
#include "shop/ShopApi.h"
#include "shop/ShopFixture.h"

namespace {

using Receipt = PrimeManager::ReceiptData;

// Runs one shop call at a time inside a bare engine, with no main scene. The server member exists
// before the constructor body runs, so its port can be written into the global BuildSettings,
// which the destructor puts back for the next test. Each call made here reports into the one
// statuses list, and the tests judge a call by the words in it and by the shared data->isLoading
// flag.
class ShopApiTest : public ::testing::Test {
protected:
    ShopApiTest() {
        engine.log().setStderr(false);
        saved = BuildSettings::current();
        BuildSettings::current().shopApiHost = "https://127.0.0.1:" + std::to_string(server.port());
        // The loopback server answers with a test certificate, so curl has to be given the CA file
        // that vouches for it.
        nettest::installCurl(engine, platform::curl::CurlOptions{nettest::trustedCerts().caFile});
        auto& holder = engine.scene().createObject("DataManager");
        holder.addComponent<PrimeAndroidManager>();
        data = &holder.addComponent<DataManager>();
    }
    ~ShopApiTest() override { BuildSettings::current() = saved; }

    // Gives each call a scene object of its own, so destroying api.sceneObject() ends that call
    // and leaves the others and the DataManager in place.
    template <class Api>
    Api& make() {
        auto& obj = engine.scene().createObject(std::string(typeid(Api).name()));
        Api& api = obj.template addComponent<Api>();
        api.Subscribe([this](const std::string& s) { statuses.push_back(s); });
        return api;
    }
    // Replaces the server's answer for the requests that follow. The status and body are captured
    // by value because the handler runs after this function has returned.
    void answer(int status, std::string body) {
        server.handle([status, body](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, "application/json");
        });
    }
    // n counts the words of all calls since statuses was last cleared, not the new ones: a second
    // call in the same test waits for 2.
    bool waitStatus(std::size_t n = 1) {
        return nettest::runUntil(engine, [&] { return statuses.size() >= n; });
    }

    engine::Engine engine;
    engine::LogCapture log;
    nettest::TestServer server{&nettest::trustedCerts()};
    BuildSettings saved;
    DataManager* data = nullptr;
    std::vector<std::string> statuses;
};

TEST_F(ShopApiTest, CheckBuySendsTheProductAndReadsTheReceiptRecordWithItsDefaults) {
    // num is null here and price is absent; both must be read as -1, while an absent uid becomes 0
    // and an absent payment_id stays empty.
    answer(200,
           R"({"error_code":0,"receipt_data":{"receipt_id":7,"product_id":"gem_100","payload":"p-1","num":null}})");
    auto& api = make<ShopCheckBuyApi>();
    // The capital G differs from the answer's product id on purpose of the checks below: the body
    // must carry the id as given, the record the id as answered.
    api.Request("Gem_100");
    EXPECT_TRUE(data->isLoading);
    ASSERT_TRUE(waitStatus());
    EXPECT_EQ(statuses, std::vector<std::string>{"OK"});
    EXPECT_FALSE(data->isLoading);
    const auto req = server.requests().at(0);
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/app/shop.php?action=check_buy");
    // rfind with position 0 matches only at the start, so this compares the prefix and leaves out
    // the timestamp, which changes with each run.
    EXPECT_EQ(req.body.rfind("product_id=Gem_100&client_timestamp=", 0), 0u) << req.body;
    ASSERT_TRUE(api.dto && api.dto->receipt_data);
    const ReceiptDataDto& r = *api.dto->receipt_data;
    EXPECT_EQ(r.receipt_id, 7u);
    EXPECT_EQ(r.uid, 0u);
    EXPECT_EQ(r.product_id, "gem_100");
    EXPECT_EQ(r.payment_id, std::nullopt);
    EXPECT_EQ(r.num, -1);
    EXPECT_EQ(r.price, -1);
    EXPECT_EQ(r.receipt_status, -1);
    // The empty record starts at zero.
    EXPECT_EQ(ReceiptDataDto().num, 0);
    EXPECT_EQ(ShopData(std::string_view(R"({"product_id":"x"})")).bonus, -1);
}

// OK means that an integer error_code arrived with HTTP 200, not that the purchase was accepted:
// code 3 is reported as OK too. The saved receipt goes only in that refused case. After a FAILED
// it is still stored, since nothing tells whether the server registered the purchase, and after
// code 0 the call alone does not remove it.
TEST_F(ShopApiTest, BuySendsTheReceiptAndOnlyAnIntegerErrorCodeIsAnAnswer) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string word;
        bool receiptStays;
    };
    const Case cases[] = {
        {"accepted", 200, R"({"error_code":0,"service_point":{"point":1234567}})", "OK", true},
        {"refused", 200, R"({"error_code":3})", "OK", false},
        {"empty object", 200, "{}", "FAILED", true},
        {"html page", 200, "<html><body>Bad Gateway</body></html>", "FAILED", true},
        {"garbage", 200, "\x01\x02garbage", "FAILED", true},
        {"cut off", 200, R"({"error_code":0,"service_po)", "FAILED", true},
        {"text code", 200, R"({"error_code":"0"})", "FAILED", true},
        {"fractional code", 200, R"({"error_code":0.5})", "FAILED", true},
        {"server error", 500, R"({"error_code":0})", "FAILED", true},
        {"empty body", 200, "", "FAILED", true},
    };
    const Receipt r("gem_100", "payload-1", "", R"({"purchaseToken":"t1"})", "sig-1");
    for (const auto& c : cases) {
        // Saved again in each round, because the refused case removes it and the next case would
        // otherwise start without one.
        ASSERT_TRUE(PrimeManager::SaveReceiptData(r));
        answer(c.status, c.body);
        statuses.clear();
        auto& api = make<ShopBuyApi>();
        api.Request(r);
        ASSERT_TRUE(waitStatus()) << c.name;
        // The condition never holds, so this runs to its limit; a second word for the same call
        // would then show in the exact comparison below.
        nettest::runUntil(
            engine, [] { return false; }, 3);  // nothing more is delivered
        EXPECT_EQ(statuses, std::vector<std::string>{c.word}) << c.name;
        EXPECT_FALSE(data->isLoading) << c.name;
        EXPECT_EQ(PrimeManager::LoadReceiptData().HasReceipt(), c.receiptStays) << c.name;
        engine.scene().destroy(api.sceneObject());
    }
    // Request 0 belongs to the first case. The signed data must be percent-encoded in the form
    // body: the brace becomes %7B, the quote %22 and the colon %3A.
    EXPECT_EQ(server.requests().at(0).body.rfind(
                  "product_id=gem_100&payload=payload-1&signed_data=%7B%22purchaseToken%22%3A%22t1%22%7D&"
                  "signature=sig-1&receipt=&client_timestamp=",
                  0),
              0u)
        << server.requests().at(0).body;
}

TEST_F(ShopApiTest, DataReadsTheRowsAndFalseAsNone) {
    answer(200, R"({"error_code":0,"shop_data":[{"product_id":"gem_100","price":120},{"product_id":"gem_500"}]})");
    auto& api = make<ShopDataApi>();
    api.Request();
    ASSERT_TRUE(waitStatus());
    ASSERT_TRUE(api.dto);
    ASSERT_EQ(api.dto->shop_data.size(), 2u);
    EXPECT_EQ(api.dto->shop_data[0].price, 120);
    EXPECT_EQ(api.dto->shop_data[1].price, -1);
    EXPECT_EQ(server.requests().at(0).body.rfind("client_timestamp=", 0), 0u);

    // The server may send false in place of the array; that still counts as an answer, OK with an
    // empty list.
    answer(200, R"({"error_code":0,"shop_data":false})");
    auto& second = make<ShopDataApi>();
    second.Request();
    ASSERT_TRUE(waitStatus(2));
    EXPECT_EQ(statuses, (std::vector<std::string>{"OK", "OK"}));
    EXPECT_TRUE(second.dto->shop_data.empty());
}

// The guard is data->isLoading, shared by all calls. Holding the answers keeps the first call
// loading while the second is refused, and the final count of one request shows that the refused
// call sent nothing.
TEST_F(ShopApiTest, OneCallAtATimeAndOnlyTheLoadingCallFreesTheFlag) {
    server.holdAnswers();
    auto& first = make<ShopDataApi>();
    first.Request();
    auto& second = make<ShopCheckBuyApi>();
    second.Request("gem_100");
    EXPECT_FALSE(second.Loading());
    // The refused call going away leaves the first one guarded.
    engine.scene().destroy(second.sceneObject());
    // Lets the engine run on after the destroy, so that a flag wrongly freed by the refused call's
    // teardown would show.
    nettest::runUntil(
        engine, [] { return false; }, 5);
    EXPECT_TRUE(data->isLoading);
    // The first call's request reaches the server (on a loaded machine the
    // handshake takes longer than a few frames) before its call goes away.
    ASSERT_TRUE(nettest::runUntil(engine, [&] { return server.count() >= 1; }));
    // The loading call going away frees the flag; no status is delivered.
    engine.scene().destroy(first.sceneObject());
    nettest::runUntil(
        engine, [] { return false; }, 2);
    EXPECT_FALSE(data->isLoading);
    // The held answer is let go only after its call has been destroyed, so a late answer must not
    // reach the subscriber.
    server.release();
    nettest::runUntil(
        engine, [] { return false; }, 5);
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(server.count(), 1u);
}

TEST_F(ShopApiTest, NoAnswerWithinTenSecondsIsOneTimeout) {
    nettest::SilentServer silent;
    std::string host = silent.url("");
    // Swaps the first four characters, the http scheme, for https and keeps the rest of the
    // address.
    host.replace(0, 4, "https");
    BuildSettings::current().shopApiHost = host;
    auto& api = make<ShopBuyApi>();
    api.Request(Receipt("gem_100", "p", "", "{}", "s"));
    ASSERT_TRUE(waitStatus());
    EXPECT_EQ(statuses, std::vector<std::string>{"TIMEOUT"});
    // A lower bound on the engine's clock: the call may not give up before ten seconds have
    // passed.
    EXPECT_GE(engine.clock().time(), 10.0f);
    EXPECT_FALSE(data->isLoading);
}

}  // namespace

namespace {

// The record of a call that was answered but not accepted shows what the
// server sent (an accepted one does not: it may carry the payload).
TEST_F(ShopApiTest, TheEndOfACallThatIsNoAcceptanceShowsItsAnswer) {
    struct Case {
        const char* name;
        std::string body;
        std::string answer;  // empty: no answer field
    };
    const Case cases[] = {
        {"accepted", R"({"error_code":0,"service_point":{"point":5}})", ""},
        {"refused", R"({"error_code":4,"message":"signature does not verify"})",
         R"({"error_code":4,"message":"signature does not verify"})"},
        {"no error code", "<html>maintenance</html>", "<html>maintenance</html>"},
    };
    const Receipt r("gem_100", "payload-1", "", R"({"purchaseToken":"t1"})", "sig-1");
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        // The sink writes into this round's local list, so it is taken off again before the list
        // goes out of scope.
        engine.trace().setSink([&](const std::string& l) { lines.push_back(l); });
        answer(200, c.body);
        statuses.clear();
        auto& api = make<ShopBuyApi>();
        api.Request(r);
        ASSERT_TRUE(waitStatus()) << c.name;
        engine.trace().setSink(nullptr);
        std::string end;
        // Keeps the last matching line. If none was traced, end stays empty, the non-throwing
        // parse yields no object, and the assertion names the case.
        for (const auto& l : lines)
            if (l.find(R"("event":"shop_call_end")") != std::string::npos) end = l;
        const auto doc = nlohmann::json::parse(end, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << c.name << ": " << end;
        // A missing answer field reads as an empty string, which is what the accepted case
        // expects.
        EXPECT_EQ(doc.value("answer", ""), c.answer) << c.name << ": " << end;
        engine.scene().destroy(api.sceneObject());
    }
}

}  // namespace
