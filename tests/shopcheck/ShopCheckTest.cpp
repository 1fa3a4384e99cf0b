// The shop checker against the sandbox shop server: a good server passes
// every check, and each broken-shop switch fails exactly the check named for
// what it breaks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/shopcheck/ShopCheck.h"
#include "sandbox/ShopTestSupport.h"
#include "support/HttpTestSupport.h"
#include "support/Process.h"

namespace {

using app::shopcheck::CheckReport;
using app::shopcheck::Verdict;
using Json = nlohmann::json;

class ShopCheckTest : public sandbox::testing::ShopFixture {
protected:
    app::shopcheck::CheckOptions options(bool secondPlayer = true) const {
        app::shopcheck::CheckOptions o;
        o.shopApiHost = server_->shopAddress();
        o.caFile = server_->caFile();
        o.session = newSession();
        if (secondPlayer) o.secondSession = newSession();
        o.signingKey = sandbox::defaultMaterialDir() / "store" / "store-private-key.pem";
        o.packageName = "com.example.quorvel";
        o.patience = 15;
        return o;
    }
    static std::string verdicts(const CheckReport& r) {
        std::string out;
        for (const auto& c : r.checks)
            out += c.name + "=" + std::string(app::shopcheck::verdictName(c.verdict)) + " (" + c.why + ")\n";
        return out;
    }
    static const app::shopcheck::Check* find(const CheckReport& r, const std::string& name) {
        for (const auto& c : r.checks)
            if (c.name == name) return &c;
        return nullptr;
    }
};

TEST_F(ShopCheckTest, TheSandboxPassesEveryCheckWithTheClientsOwnRequests) {
    const CheckReport r = app::shopcheck::runChecks(options());
    EXPECT_TRUE(r.allPassed()) << verdicts(r);
    ASSERT_EQ(r.checks.size(), 14u);
    // The pending purchase is refused with the code of its own.
    ASSERT_NE(find(r, "pending_refused"), nullptr);
    EXPECT_THAT(find(r, "pending_refused")->why, ::testing::HasSubstr("error_code 12"));
    // Every purchase the checker registered is in the ledger once: the
    // refusals and the repeat credited nothing.
    const auto ledger =
        Json::parse(httplib::Client(server_->sites().main)
                        .Get("/sandbox/control/ledger", {{"X-Sandbox-Control", server_->controlToken()}})
                        ->body);
    std::size_t accepted = 0;
    for (const auto& c : r.calls)
        if (c.name == "buy" && c.error_code == "0" && c.purpose != "purchase 2 again") ++accepted;
    EXPECT_EQ(ledger["credits"].size(), accepted);
    // The calls carry what the client sends: its common field and headers.
    for (const auto& c : r.calls) EXPECT_FALSE(c.status.empty()) << c.name << " " << c.purpose;
}

struct Broken {
    const char* fault;     // the sandbox switch, CALL=FAULT[:SECONDS]
    const char* failing;   // the one check that must fail
    double timeout;        // the checker's limit for an answer
    double patience = 15;  // how long the checker waits for one in all
};

void PrintTo(const Broken& b, std::ostream* os) { *os << b.fault << " fails " << b.failing; }

class BrokenShopTest : public ShopCheckTest, public ::testing::WithParamInterface<Broken> {};

TEST_P(BrokenShopTest, FailsExactlyTheNamedCheck) {
    const Broken b = GetParam();
    const auto faultSwitch = sandbox::parseFaultSpec(b.fault);
    ASSERT_TRUE(faultSwitch) << b.fault;
    server_->setFault(*faultSwitch);
    auto o = options();
    o.timeout = b.timeout;
    o.patience = b.patience;
    const CheckReport r = app::shopcheck::runChecks(o);
    EXPECT_FALSE(r.allPassed());
    for (const auto& c : r.checks) {
        if (c.name == b.failing) {
            EXPECT_EQ(c.verdict, Verdict::Fail) << verdicts(r);
        } else {
            EXPECT_NE(c.verdict, Verdict::Fail) << c.name << "\n" << verdicts(r);
        }
    }
    ASSERT_NE(find(r, b.failing), nullptr);
}

// The delay stays above the checker's limit (a slow server, as one that
// answers after 12 s is for the client's 10 s) while the test waits only a
// few seconds for it.
INSTANTIATE_TEST_SUITE_P(Switches, BrokenShopTest,
                         ::testing::Values(Broken{"buy=repeat_credits", "repeat_idempotent", 10},
                                           Broken{"check_buy=error_code_text", "check_buy_receipt", 10},
                                           Broken{"buy=no_service_point", "buy_service_point", 10},
                                           Broken{"buy=accept_foreign_token", "other_player_token", 10},
                                           Broken{"all=session_refusal_200", "no_session", 10},
                                           Broken{"buy=credit_pending", "pending_refused", 10},
                                           Broken{"data=delay:2", "timing", 1},
                                           // A server that stops answering ends the run: what
                                           // was not reached is not judged.
                                           Broken{"buy=hang", "timing", 1, 2}),
                         [](const auto& test) {
                             std::string name = test.param.fault;
                             for (auto& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST_F(ShopCheckTest, ChecksThatNeedAnotherPlayerAreNotJudgedWithoutOne) {
    const CheckReport r = app::shopcheck::runChecks(options(false));
    EXPECT_FALSE(r.allPassed());
    EXPECT_EQ(find(r, "other_player_token")->verdict, Verdict::Skip);
    EXPECT_NE(find(r, "other_player_token")->why.find("--second-session-id"), std::string::npos);
    // A payload never issued stands in for another player's.
    EXPECT_EQ(find(r, "foreign_payload")->verdict, Verdict::Pass) << verdicts(r);
    for (const auto& c : r.checks) {
        if (c.name != "other_player_token") {
            EXPECT_EQ(c.verdict, Verdict::Pass) << verdicts(r);
        }
    }
}

TEST_F(ShopCheckTest, WithoutTheServersAuthorityTlsFailsAndNothingPasses) {
    auto o = options();
    o.caFile = nettest::otherCerts().caFile;  // an authority that did not sign the server's certificate
    const CheckReport r = app::shopcheck::runChecks(o);
    EXPECT_EQ(find(r, "tls")->verdict, Verdict::Fail) << verdicts(r);
    for (const auto& c : r.checks) EXPECT_NE(c.verdict, Verdict::Pass) << c.name << "\n" << verdicts(r);
}

TEST_F(ShopCheckTest, TheProgramPrintsTheTableWritesJsonAndExitsByTheResult) {
    const auto o = options();
    const std::string json = (dir_ / "result.json").string();
    const std::string err = (dir_ / "stderr.txt").string();
    auto run = [&](std::vector<std::string> extra, std::string* firstLine = nullptr) {
        std::vector<std::string> argv{QUORVEL_SHOPCHECK_EXE, "--shop-api-host", o.shopApiHost, "--ca-file",
                                      o.caFile.string(),     "--session-id",    o.session,     "--second-session-id",
                                      o.secondSession,       "--json",          json};
        argv.insert(argv.end(), extra.begin(), extra.end());
        testsupport::Process p;
        EXPECT_TRUE(p.start(argv, true, err));
        if (firstLine) *firstLine = p.firstLine(60);
        return p.wait(60);
    };
    std::string line;
    EXPECT_EQ(run({}, &line), 0);
    EXPECT_EQ(line, "Shop server " + o.shopApiHost);
    std::ifstream in(json);
    const auto doc = Json::parse(in, nullptr, false);
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc["passed"], true);
    EXPECT_EQ(doc["checks"].size(), 14u);
    EXPECT_EQ(doc["checks"][0]["name"], "tls");
    EXPECT_EQ(doc["calls"][0]["call"], "data");
    EXPECT_TRUE(doc["calls"][0]["ms"].is_number_integer());

    server_->setFault(*sandbox::parseFaultSpec("buy=repeat_credits"));
    EXPECT_EQ(run({}), 1);
    std::ifstream in2(json);
    const auto broken = Json::parse(in2, nullptr, false);
    EXPECT_EQ(broken["passed"], false);

    EXPECT_EQ(run({"--timeout", "0"}), 2);  // out of range: a usage error
}

}  // namespace

namespace {

// The checker's calls on the wire are the client's: its address, form fields
// in order with the common field, its headers; the purchases are signed as
// the store signs them.
TEST(ShopCheckWire, SendsTheClientsRequestsAndStoreSignedPurchases) {
    nettest::TestServer server(&nettest::trustedCerts());
    server.handle([](const httplib::Request& req, httplib::Response& res) {
        const std::string action = req.get_param_value("action");
        if (action == "data")
            res.set_content(R"({"error_code":0,"shop_data":[{"product_id":"p1","num":1,"price":1,"bonus":0}]})",
                            "application/json");
        else if (action == "check_buy")
            res.set_content(R"({"error_code":0,"receipt_data":{"product_id":"p1","payload":"PAY"}})",
                            "application/json");
        else
            res.set_content(R"({"error_code":0,"service_point":{"point":5}})", "application/json");
    });
    app::shopcheck::CheckOptions o;
    o.shopApiHost = server.url("");
    o.caFile = nettest::trustedCerts().caFile;
    o.session = "0123456789abcdef0123456789abcdef";
    o.signingKey = sandbox::defaultMaterialDir() / "store" / "store-private-key.pem";
    o.packageName = "org.example.game";
    o.patience = 15;
    const CheckReport r = app::shopcheck::runChecks(o);
    EXPECT_FALSE(r.allPassed());  // the canned balance never rises

    const auto requests = server.requests();
    ASSERT_GE(requests.size(), 3u);
    for (const auto& q : requests) {
        EXPECT_EQ(q.method, "POST");
        EXPECT_EQ(q.path, "/app/shop.php");
        EXPECT_EQ(q.header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(q.header("terminal_type"), "android");
        EXPECT_EQ(q.header("app_version"), "1.0.0");
        EXPECT_TRUE(q.hasHeader("os_version"));
        EXPECT_TRUE(q.hasHeader("device_model"));
    }
    EXPECT_EQ(requests[0].target, "/app/shop.php?action=data");
    EXPECT_EQ(requests[0].body, "client_timestamp=0");
    EXPECT_EQ(requests[0].header("session_id"), o.session);
    EXPECT_EQ(requests[1].target, "/app/shop.php?action=check_buy");
    EXPECT_EQ(requests[1].body, "product_id=p1&client_timestamp=0");
    const auto& buy = requests[2];
    EXPECT_EQ(buy.target, "/app/shop.php?action=buy");
    httplib::Params form;
    httplib::detail::parse_query_text(buy.body, form);
    std::vector<std::string> names;
    for (std::size_t at = 0; at < buy.body.size();) {
        const auto amp = buy.body.find('&', at);
        const std::string part = buy.body.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
        names.push_back(part.substr(0, part.find('=')));
        at = amp == std::string::npos ? buy.body.size() : amp + 1;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"product_id", "payload", "signed_data", "signature", "receipt",
                                               "client_timestamp"}));
    const std::string signedData = form.find("signed_data")->second;
    const auto purchase = Json::parse(signedData);
    EXPECT_EQ(purchase["productId"], "p1");
    EXPECT_EQ(purchase["developerPayload"], "PAY");
    EXPECT_EQ(purchase["packageName"], "org.example.game");
    EXPECT_EQ(purchase["purchaseState"], 0);
    EXPECT_EQ(form.find("payload")->second, "PAY");
    const sandbox::StoreKey key =
        sandbox::StoreKey::fromFile(sandbox::defaultMaterialDir() / "store" / "store-public-key.txt");
    EXPECT_TRUE(key.verifies(signedData, form.find("signature")->second));
    // Without a session the header is left out, as the client leaves it out.
    bool sessionless = false;
    for (const auto& q : requests) sessionless = sessionless || !q.hasHeader("session_id");
    EXPECT_TRUE(sessionless);
}

}  // namespace
