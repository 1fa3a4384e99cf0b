// The shop host's fault switches, set through the control endpoint of the
// main web host, and what a client sees under each.
#include "ShopTestSupport.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <fstream>

namespace sandbox {
namespace {

using ::testing::HasSubstr;
using testing::Json;
using ::testing::Not;
using testing::purchaseData;

class ShopFaultTest : public testing::ShopFixture {
protected:
    httplib::Result control(const std::string& call, const std::string& fault, const std::string& seconds = "",
                            const std::string& token = "<server's>") const {
        httplib::Client main(server_->sites().main);
        httplib::Headers headers;
        if (!token.empty())
            headers.emplace("X-Sandbox-Control", token == "<server's>" ? server_->controlToken() : token);
        httplib::Params form{{"call", call}, {"fault", fault}};
        if (!seconds.empty()) form.emplace("seconds", seconds);
        return main.Post("/sandbox/control/fault", headers, form);
    }
    void setFault(const std::string& call, const std::string& fault, const std::string& seconds = "") const {
        auto res = control(call, fault, seconds);
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
    }
    Json ledger() const {
        httplib::Client main(server_->sites().main);
        auto res = main.Get("/sandbox/control/ledger", {{"X-Sandbox-Control", server_->controlToken()}});
        return res && res->status == 200 ? Json::parse(res->body) : Json();
    }
    // One raw call: the transfer's result, with a short client timeout.
    httplib::Result raw(const std::string& action, const std::string& session, const httplib::Params& form,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        auto client = shopClient();
        client->set_read_timeout(timeout);
        return client->Post(("/app/shop.php?action=" + action).c_str(), {{"session_id", session}}, form);
    }

    // A signed purchase ready to register.
    struct Ready {
        std::string payload, data, signature;
        httplib::Params form() const {
            return {{"product_id", "quorvel.sp.100"}, {"payload", payload}, {"signed_data", data},
                    {"signature", signature},         {"receipt", ""},      {"client_timestamp", "0"}};
        }
    };
    Ready ready(const std::string& session, const std::string& token) const {
        Ready r;
        r.payload = checkBuy(session, "quorvel.sp.100")["receipt_data"]["payload"];
        r.data = purchaseData("quorvel.sp.100", r.payload, token);
        r.signature = signer().sign(r.data);
        return r;
    }
};

TEST_F(ShopFaultTest, ControlNeedsTheTokenAndValidSwitches) {
    for (const std::string& token : std::vector<std::string>{"", "0123", std::string(32, '0')}) {
        auto res = control("buy", "http500", "", token);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 403);
    }
    httplib::Client main(server_->sites().main);
    auto ledger = main.Get("/sandbox/control/ledger");
    ASSERT_TRUE(ledger);
    EXPECT_EQ(ledger->status, 403);
    EXPECT_THAT(server_->faultsJson(), Not(HasSubstr("http500")));

    for (const auto& [call, fault, seconds] : std::vector<std::array<std::string, 3>>{{"refund", "close", ""},
                                                                                      {"buy", "explode", ""},
                                                                                      {"buy", "delay", ""},
                                                                                      {"buy", "delay", "-1"},
                                                                                      {"buy", "delay", "2x"},
                                                                                      {"buy", "close", "3"},
                                                                                      {"buy", "refuse", ""},
                                                                                      {"\xff\xfe", "close", ""}}) {
        SCOPED_TRACE(call + "=" + fault + ":" + seconds);
        auto res = control(call, fault, seconds);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        EXPECT_THAT(res->body, HasSubstr("\"error\""));
    }
    auto res = control("buy", "delay", "3");
    ASSERT_TRUE(res);
    EXPECT_EQ(Json::parse(res->body)["buy"], (Json{{"fault", "delay"}, {"seconds", 3}}));
    EXPECT_EQ(Json::parse(res->body)["data"]["fault"], "none");

    // The token is in the data folder, for its owner only.
    const auto file = dir_ / "control-token";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string stored;
    std::ifstream(file) >> stored;
    EXPECT_EQ(stored, server_->controlToken());
}

TEST_F(ShopFaultTest, EachFaultOfEachCallDoesNothingAndTheClientSeesIt) {
    const std::string session = newSession();
    const Ready purchase = ready(session, "under-faults");
    const std::map<std::string, httplib::Params> forms = {
        {"check_buy", {{"product_id", "quorvel.sp.100"}}}, {"buy", purchase.form()}, {"data", {}}};
    for (const char* call : {"check_buy", "buy", "data"}) {
        for (const char* fault : {"http500", "close", "not_json", "no_error_code"}) {
            SCOPED_TRACE(std::string(call) + "=" + fault);
            setFault(call, fault);
            const auto res = raw(call, session, forms.at(call));
            const std::string f = fault;
            if (f == "close") {
                EXPECT_FALSE(res);
            } else {
                ASSERT_TRUE(res);
                EXPECT_EQ(res->status, f == "http500" ? 500 : 200);
                const Json body = Json::parse(res->body, nullptr, false);
                EXPECT_EQ(body.is_object(), f == "no_error_code") << res->body;
                if (body.is_object()) {
                    EXPECT_FALSE(body.contains("error_code"));
                }
            }
            // The other calls are untouched.
            if (std::string(call) != "data") {
                EXPECT_EQ(call_("data")["error_code"], 0);
            }
            setFault(call, "none");
        }
    }
    // Nothing was registered under the faults; the same purchase now credits once.
    EXPECT_EQ(ledger()["credits"].size(), 0u);
    EXPECT_EQ(buy(session, "quorvel.sp.100", purchase.payload, purchase.data, purchase.signature)["error_code"], 0);
    EXPECT_EQ(ledger()["credits"].size(), 1u);
}

TEST_F(ShopFaultTest, CreditThenDropRegistersThePurchaseAndTheRepeatIsAnsweredOnce) {
    const std::string session = newSession();
    const Ready purchase = ready(session, "dropped-answer");
    setFault("buy", "credit_then_drop");
    EXPECT_FALSE(raw("buy", session, purchase.form()));
    const Json book = ledger();
    ASSERT_EQ(book["credits"].size(), 1u);
    EXPECT_EQ(book["credits"][0]["purchase_token"], "dropped-answer");
    EXPECT_EQ(shownBalance(session), "1,300");

    // The client registers it again (recovery): the answer it missed.
    setFault("all", "none");
    const Json again = buy(session, "quorvel.sp.100", purchase.payload, purchase.data, purchase.signature);
    EXPECT_EQ(again["error_code"], 0);
    EXPECT_EQ(again["service_point"]["point"], 1300);
    EXPECT_EQ(ledger()["credits"].size(), 1u);
}

TEST_F(ShopFaultTest, HangAndDelayHoldTheAnswer) {
    const std::string session = newSession();
    // A hung buy never answers; the client gives up and nothing is credited.
    setFault("buy", "hang");
    const Ready purchase = ready(session, "hung");
    EXPECT_FALSE(raw("buy", session, purchase.form(), std::chrono::milliseconds(300)));
    EXPECT_EQ(call_("data")["error_code"], 0);  // other calls still answer

    // A delayed call answers after its seconds...
    setFault("data", "delay", "1");
    const auto start = std::chrono::steady_clock::now();
    const auto res = raw("data", session, {});
    ASSERT_TRUE(res);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(Json::parse(res->body)["error_code"], 0);
    // ... and a client that left before then gets nothing done.
    setFault("buy", "delay", "2");
    EXPECT_FALSE(raw("buy", session, purchase.form(), std::chrono::milliseconds(300)));
    setFault("all", "none");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // past the delay
    EXPECT_EQ(ledger()["credits"].size(), 0u);
}

TEST_F(ShopFaultTest, RefuseCutsEveryConnectionUntilCleared) {
    setFault("all", "refuse");
    EXPECT_FALSE(raw("data", "", {}));
    EXPECT_THAT(server_->faultsJson(), HasSubstr("refuse"));
    setFault("data", "none");  // the others still refuse, so the host does
    EXPECT_FALSE(raw("data", "", {}));
    setFault("all", "none");
    EXPECT_EQ(call_("data")["error_code"], 0);
}

// The control endpoint's form takes the number in the fault's own word
// ("error_code:4", as the table writes it) or as the seconds field.
TEST(ShopFaultSpec, TheControlFormTakesTheNumberEitherWay) {
    for (const auto& [fault, seconds] : {std::pair{"error_code:4", ""}, std::pair{"error_code", "4"}}) {
        const auto made = makeFaultSpec("buy", fault, seconds, nullptr);
        ASSERT_TRUE(made) << fault;
        EXPECT_EQ(made->setting.fault, Fault::ErrorCode);
        EXPECT_EQ(made->setting.seconds, 4);
    }
    std::string error;
    EXPECT_FALSE(makeFaultSpec("buy", "error_code:4", "5", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(makeFaultSpec("buy", "close:1", "", &error));
}

TEST(ShopFaultSpec, ReadsTheOptionForm) {
    const auto delay = parseFaultSpec("buy=delay:7");
    ASSERT_TRUE(delay);
    EXPECT_EQ(delay->call, ShopCall::Buy);
    EXPECT_EQ(delay->setting.fault, Fault::Delay);
    EXPECT_EQ(delay->setting.seconds, 7);
    const auto all = parseFaultSpec("all=credit_then_drop");
    ASSERT_TRUE(all);
    EXPECT_FALSE(all->call);
    EXPECT_TRUE(parseFaultSpec("all=refuse"));
    for (const char* bad : {"", "buy", "buy=", "=close", "buy=close:1", "buy=delay", "buy=delay:x", "buy=delay:3601",
                            "data=refuse", "sell=close"}) {
        std::string error;
        EXPECT_FALSE(parseFaultSpec(bad, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

class ShopFaultOptionTest : public testing::ShopFixture {
    void adjust(ServerOptions& o) override {
        o.faults.push_back(*parseFaultSpec("check_buy=http500"));
        o.control_token = "chosen-token";
    }
};

TEST_F(ShopFaultOptionTest, StartsWithTheGivenSwitchesAndToken) {
    EXPECT_EQ(server_->controlToken(), "chosen-token");
    auto client = shopClient();
    auto res = client->Post("/app/shop.php?action=check_buy", {{"session_id", newSession()}},
                            httplib::Params{{"product_id", "quorvel.sp.100"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
}

}  // namespace
}  // namespace sandbox
