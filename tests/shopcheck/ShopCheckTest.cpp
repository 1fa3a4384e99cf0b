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

// Shared ground for the checker tests: options() aims the checker at the fixture's sandbox server,
// runChecks() turns those options into a report, and the two helpers read that report, one as text
// for failure messages and one by check name.
class ShopCheckTest : public sandbox::testing::ShopFixture {
protected:
    // Each call opens new sessions, so two calls never describe the same players. With
    // secondPlayer false, secondSession keeps its default, which is how a test asks for a run
    // without another player.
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
    // Puts one line per check, with its verdict and reason, into a failure message, so a failed
    // expectation shows the whole run and not just one check.
    static std::string verdicts(const CheckReport& r) {
        std::string out;
        for (const auto& c : r.checks)
            out += c.name + "=" + std::string(app::shopcheck::verdictName(c.verdict)) + " (" + c.why + ")\n";
        return out;
    }
    // Returns the first check of that name, or nullptr when the report has none. The pointer leads
    // into r.checks, so it is good only while that report lives unchanged.
    static const app::shopcheck::Check* find(const CheckReport& r, const std::string& name) {
        for (const auto& c : r.checks)
            if (c.name == name) return &c;
        return nullptr;
    }
};

TEST_F(ShopCheckTest, TheSandboxPassesEveryCheckWithTheClientsOwnRequests) {
    const CheckReport r = app::shopcheck::runChecks(options());
    EXPECT_TRUE(r.allPassed()) << verdicts(r);
    ASSERT_EQ(r.checks.size(), 19u);
    EXPECT_EQ(r.calls.size(), app::shopcheck::plannedCalls(true));
    EXPECT_TRUE(r.note.empty()) << r.note;
    // The product bought is the one with a bonus, and its credit is its
    // row's points plus the bonus.
    EXPECT_NE(find(r, "credit_amount")->why.find("quorvel.sp.500 credits 525"), std::string::npos)
        << find(r, "credit_amount")->why;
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
    const char* fault;       // the sandbox switch, CALL=FAULT[:SECONDS]
    const char* failing;     // the one check that must fail
    double timeout;          // the checker's limit for an answer
    double patience = 15;    // how long the checker waits for one in all
    const char* words = "";  // what the failing check's reason must say
};

// GoogleTest finds this overload by argument type and uses it to describe a case; without it the
// struct would be printed as raw bytes.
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
            EXPECT_NE(c.why.find(b.words), std::string::npos) << c.why;
        } else {
            EXPECT_NE(c.verdict, Verdict::Fail) << c.name << "\n" << verdicts(r);
        }
    }
    ASSERT_NE(find(r, b.failing), nullptr);
}

// The delay stays above the checker's limit (a slow server, as one that
// answers after 12 s is for the client's 10 s) while the test waits only a
// few seconds for it.
INSTANTIATE_TEST_SUITE_P(
    Switches, BrokenShopTest,
    ::testing::Values(
        Broken{"buy=repeat_credits", "repeat_idempotent", 10},
        Broken{"buy=credit_without_bonus", "credit_amount", 10, 15, "credits 500 and leaves out the bonus of 25"},
        Broken{"buy=stale_balance", "balance_after_credit", 10, 15, "the balance from before the purchase's credit"},
        Broken{"buy=refuse_late_purchase", "late_purchase", 10, 15, "error_code 9 (payload expired)"},
        Broken{"all=case_sensitive_ids", "product_id_case", 10, 15, "compare product ids ignoring case"},
        Broken{"check_buy=error_code_text", "check_buy_receipt", 10},
        Broken{"buy=no_service_point", "buy_service_point", 10},
        Broken{"buy=accept_foreign_token", "other_player_token", 10},
        Broken{"all=session_refusal_200", "no_session", 10}, Broken{"buy=credit_pending", "pending_refused", 10},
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

// A server that refuses every buy with one code (it trusts another store
// key): the refusal checks learn nothing from it and are not judged, and the
// summary names what the code usually means.
TEST_F(ShopCheckTest, RefusalsForAnotherReasonAreNotJudged) {
    server_->setFault(*sandbox::parseFaultSpec("buy=error_code:4"));
    const CheckReport r = app::shopcheck::runChecks(options());
    EXPECT_FALSE(r.allPassed());
    EXPECT_EQ(find(r, "purchase_credited")->verdict, Verdict::Fail) << verdicts(r);
    for (const char* name :
         {"other_player_token", "bad_signature", "foreign_payload", "spent_payload", "product_mismatch"}) {
        const auto* c = find(r, name);
        EXPECT_EQ(c->verdict, Verdict::Skip) << verdicts(r);
        EXPECT_NE(c->why.find("not judged"), std::string::npos) << c->why;
    }
    // Expecting code 6, got 4: another reason; expecting 4 and got it, but
    // the good purchases were refused the same way.
    EXPECT_NE(find(r, "product_mismatch")->why.find("refused for another reason (code 4: bad signature)"),
              std::string::npos)
        << find(r, "product_mismatch")->why;
    EXPECT_NE(find(r, "bad_signature")->why.find("store-signed purchases were refused too"), std::string::npos)
        << find(r, "bad_signature")->why;
    EXPECT_NE(r.note.find("every buy was refused with error_code 4"), std::string::npos) << r.note;
    EXPECT_NE(r.note.find("does not trust the store key"), std::string::npos) << r.note;
    std::ostringstream table;
    app::shopcheck::writeTable(r, table);
    EXPECT_NE(table.str().find("Note: every buy was refused"), std::string::npos) << table.str();
}

TEST_F(ShopCheckTest, ARedirectIsItsOwnFailureAndIsNotFollowed) {
    for (const char* fault : {"buy=redirect:307", "data=redirect:302"}) {
        server_->setFault(*sandbox::parseFaultSpec(fault));
        const CheckReport r = app::shopcheck::runChecks(options());
        const auto* redirect = find(r, "no_redirect");
        ASSERT_NE(redirect, nullptr);
        EXPECT_EQ(redirect->verdict, Verdict::Fail) << fault << "\n" << verdicts(r);
        const std::string status = std::string(fault).substr(std::string(fault).size() - 3);
        EXPECT_NE(redirect->why.find("HTTP " + status + " redirect to redirect.invalid refused"), std::string::npos)
            << redirect->why;
        // Judged on the shop host's own connection, which verified.
        EXPECT_EQ(find(r, "tls")->verdict, Verdict::Pass) << verdicts(r);
    }
}

// The client's own rule for the shop host applies before anything is sent: a
// plain http host off loopback (or another scheme) stops the checker with one
// line, as a usage error.
TEST_F(ShopCheckTest, AHostTheClientWouldNotUseStopsItBeforeAnythingIsSent) {
    const std::string err = (dir_ / "stderr.txt").string();
    for (const char* host : {"http://192.0.2.1:9", "http://127.0.0.1.example.com", "ftp://127.0.0.1/"}) {
        auto o = options(false);
        o.shopApiHost = host;
        EXPECT_THROW(app::shopcheck::runChecks(o), std::invalid_argument) << host;

        testsupport::Process p;
        ASSERT_TRUE(p.start({QUORVEL_SHOPCHECK_EXE, "--shop-api-host", host, "--session-id", o.session}, true, err));
        EXPECT_EQ(p.wait(60), 2) << host;
        std::ifstream in(err);
        std::stringstream text;
        text << in.rdbuf();
        const std::string said = text.str();
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find("plain http only on loopback"), std::string::npos) << said;
    }
}

TEST_F(ShopCheckTest, ChecksThatNeedAnotherPlayerAreNotJudgedWithoutOne) {
    const CheckReport r = app::shopcheck::runChecks(options(false));
    EXPECT_FALSE(r.allPassed());
    EXPECT_EQ(find(r, "other_player_token")->verdict, Verdict::Skip);
    EXPECT_NE(find(r, "other_player_token")->why.find("--second-session-id"), std::string::npos);
    // A payload never issued stands in for another player's.
    EXPECT_EQ(find(r, "foreign_payload")->verdict, Verdict::Pass) << verdicts(r);
    EXPECT_EQ(r.calls.size(), app::shopcheck::plannedCalls(false));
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
    // The others were never tried, and say why.
    EXPECT_NE(find(r, "no_session")->why.find("not reached: TLS failed"), std::string::npos)
        << find(r, "no_session")->why;
}

// A product id given in another case is the same product: the "other
// product" of the mismatch check is a different one.
TEST_F(ShopCheckTest, AProductIdGivenInAnotherCaseIsBoughtAsTheClientBuysIt) {
    auto o = options();
    o.productId = "Quorvel.SP.100";
    const CheckReport r = app::shopcheck::runChecks(o);
    EXPECT_TRUE(r.allPassed()) << verdicts(r);
    bool mismatchSent = false;
    for (const auto& c : r.calls) mismatchSent |= c.purpose == "signed for quorvel.sp.500, sent as quorvel.sp.100";
    EXPECT_TRUE(mismatchSent);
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
    {  // Progress on stderr: the worst case first, then each check as it starts and is judged.
        std::ifstream in(err);
        const std::string progress((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(progress.find("quorvel-shopcheck: 42 calls;"), std::string::npos) << progress;
        EXPECT_NE(progress.find("[18/19] no_session ...\nquorvel-shopcheck: [18/19] no_session passed"),
                  std::string::npos)
            << progress;
    }
    std::ifstream in(json);
    const auto doc = Json::parse(in, nullptr, false);
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc["passed"], true);
    EXPECT_EQ(doc["checks"].size(), 19u);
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

// What the server names (a product id) is quoted in the table by the log
// lines' rule: no control byte of it reaches the terminal.
TEST(ShopCheckTable, ControlBytesOfTheServersWordsAreShownEscaped) {
    app::shopcheck::CheckReport r;
    r.shopApiHost = "https://h";
    r.checks.push_back({"credit_amount", "A purchase credits", Verdict::Fail, "one purchase of p\x1b[2J credits 1"});
    r.calls.push_back({"buy", "signed for p\x1b]0;x\x07", "OK", 200, 0.001, "4", ""});
    r.note = "every buy was refused\r";
    std::ostringstream out;
    app::shopcheck::writeTable(r, out);
    for (char c : {'\x1b', '\x07', '\r'}) EXPECT_EQ(out.str().find(c), std::string::npos) << int(c);
    EXPECT_NE(out.str().find("one purchase of p\\x1b[2J credits 1"), std::string::npos) << out.str();
}

// The checker's calls on the wire are the client's: its address, form fields
// in order with the common field, its headers; the purchases are signed as
// the store signs them.
TEST(ShopCheckWire, SendsTheClientsRequestsAndStoreSignedPurchases) {
    nettest::TestServer server(&nettest::trustedCerts());
    // Canned answers whose values must come back in later requests: the product p1 from the list
    // and the payload PAY from check_buy both have to appear in the signed purchase. Any other
    // action gets a balance fixed at 5.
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
    // The empty path leaves the address without the trailing slash that url() adds by default.
    o.shopApiHost = server.url("");
    o.caFile = nettest::trustedCerts().caFile;
    o.session = "0123456789abcdef0123456789abcdef";
    o.signingKey = sandbox::defaultMaterialDir() / "store" / "store-private-key.pem";
    o.packageName = "org.example.game";
    o.patience = 15;
    const CheckReport r = app::shopcheck::runChecks(o);
    EXPECT_FALSE(r.allPassed());  // the canned balance never rises

    const auto requests = server.requests();
    // Guards the fixed indexes below; requests are recorded in order of arrival, and the first
    // three must be data, check_buy and buy.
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
    // Undoes the form encoding, so the signed JSON and the signature can be compared as they were
    // before sending.
    httplib::detail::parse_query_text(buy.body, form);
    std::vector<std::string> names;
    // Reads the field names from the raw body, because httplib::Params is sorted by key and loses
    // the order sent. For "a=1&b=2" the first pass finds '&' at 3, keeps "a" and moves to 4; the
    // second finds none, keeps "b" and ends at 7.
    for (std::size_t at = 0; at < buy.body.size();) {
        const auto amp = buy.body.find('&', at);
        const std::string part = buy.body.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
        names.push_back(part.substr(0, part.find('=')));
        at = amp == std::string::npos ? buy.body.size() : amp + 1;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"product_id", "payload", "signed_data", "signature", "receipt",
                                               "client_timestamp"}));
    // The signature covers this exact text, so it is checked against the string as received, never
    // against JSON written out again.
    const std::string signedData = form.find("signed_data")->second;
    const auto purchase = Json::parse(signedData);
    EXPECT_EQ(purchase["productId"], "p1");
    EXPECT_EQ(purchase["developerPayload"], "PAY");
    EXPECT_EQ(purchase["packageName"], "org.example.game");
    EXPECT_EQ(purchase["purchaseState"], 0);
    EXPECT_EQ(form.find("payload")->second, "PAY");
    // The public half of the store key whose private half was given as signingKey; the two files
    // must stay a pair.
    const sandbox::StoreKey key =
        sandbox::StoreKey::fromFile(sandbox::defaultMaterialDir() / "store" / "store-public-key.txt");
    EXPECT_TRUE(key.verifies(signedData, form.find("signature")->second));
    // Without a session the header is left out, as the client leaves it out.
    bool sessionless = false;
    for (const auto& q : requests) sessionless = sessionless || !q.hasHeader("session_id");
    EXPECT_TRUE(sessionless);
}

}  // namespace
