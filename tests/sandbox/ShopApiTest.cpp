// The shop API host over real HTTPS with the server's generated CA: the
// three calls, the idempotent repeat and every refusal.
#include "ShopTestSupport.h"
#include "ShopTls.h"
#include "Text.h"
#include "support/TempDir.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace sandbox {
namespace {

using testing::Json;
using testing::purchaseData;

class ShopApiTest : public testing::ShopFixture {
protected:
    Json ledger() const { return Json::parse(server_->ledgerJson()); }
};

TEST_F(ShopApiTest, DataAnswersTheCatalogueRows) {
    const Json answer = call("data", "", {{"client_timestamp", "0"}});
    ASSERT_TRUE(answer.is_object());
    EXPECT_EQ(answer["error_code"], 0);
    const auto catalogue = Catalogue::load(defaultMaterialDir() / "products.json");
    ASSERT_EQ(answer["shop_data"].size(), catalogue.products().size());
    for (std::size_t i = 0; i < catalogue.products().size(); ++i) {
        const auto& p = catalogue.products()[i];
        EXPECT_EQ(answer["shop_data"][i],
                  (Json{{"product_id", p.product_id}, {"num", p.points}, {"price", p.price}, {"bonus", p.bonus}}));
    }
}

TEST_F(ShopApiTest, CheckBuyThenBuyCreditsOnceAndTheRepeatAnswersLikeTheFirst) {
    const std::string session = newSession();
    ASSERT_EQ(session.size(), 32u);
    EXPECT_EQ(shownBalance(session), "1,200");

    // The form's id is matched ignoring case; the receipt carries the
    // catalogue's lower-case id and a fresh payload.
    const Json receipt = checkBuy(session, "QUORVEL.SP.500");
    ASSERT_EQ(receipt["error_code"], 0) << receipt;
    const Json& r = receipt["receipt_data"];
    EXPECT_EQ(r["product_id"], "quorvel.sp.500");
    EXPECT_TRUE(isHexToken(r["payload"].get<std::string>(), 32)) << r;
    EXPECT_EQ(r["num"], 500);
    EXPECT_EQ(r["price"], 600);
    EXPECT_EQ(r["receipt_status"], 0);
    EXPECT_GT(r["uid"].get<std::int64_t>(), 0);
    EXPECT_NE(checkBuy(session, "quorvel.sp.500")["receipt_data"]["payload"], r["payload"]);

    const std::string payload = r["payload"];
    const std::string data = purchaseData("quorvel.sp.500", payload, "token-1");
    const std::string signature = signer().sign(data);
    const Json first = buy(session, "quorvel.sp.500", payload, data, signature);
    ASSERT_EQ(first["error_code"], 0) << first;
    const Json& point = first["service_point"];
    EXPECT_EQ(point["point"], 1200 + 500 + 25);  // points plus bonus
    EXPECT_EQ(point["char_id"], r["uid"]);
    EXPECT_EQ(point["service_id"], "quorvel.sp.500");
    EXPECT_TRUE(point["invite_code"].is_string());
    EXPECT_EQ(shownBalance(session), "1,725");

    // The client lost the answer and registers the same purchase again: the
    // same answer, though its payload is spent, and nothing more credited.
    const Json again = buy(session, "quorvel.sp.500", payload, data, signature);
    EXPECT_EQ(again, first);
    EXPECT_EQ(shownBalance(session), "1,725");

    const Json book = ledger();
    ASSERT_EQ(book["credits"].size(), 1u);
    EXPECT_EQ(book["credits"][0]["purchase_token"], "token-1");
    EXPECT_EQ(book["credits"][0]["points"], 525);
    EXPECT_EQ(book["credits"][0]["balance_after"], 1725);

    // A second purchase adds on; the balance survives a restart.
    ASSERT_EQ(purchase(session, "quorvel.sp.1200", "token-2")["service_point"]["point"], 1725 + 1300);
    server_.reset();
    start();
    EXPECT_EQ(shownBalance(session), "3,025");
    EXPECT_EQ(ledger()["credits"].size(), 2u);
}

// Each refusal gets its own error code and credits nothing.
TEST_F(ShopApiTest, RefusalsCreditNothing) {
    const std::string alice = newSession();
    const std::string bob = newSession();
    const std::string product = "quorvel.sp.100";
    auto payloadFor = [&](const std::string& session, const std::string& p) {
        return checkBuy(session, p)["receipt_data"]["payload"].get<std::string>();
    };
    // Alice's purchase "taken", registered once so that its token is known.
    ASSERT_EQ(purchase(alice, product, "taken")["error_code"], 0);
    const std::string used = [&] {
        const std::string payload = payloadFor(alice, product);
        const std::string data = purchaseData(product, payload, "spends-it");
        EXPECT_EQ(buy(alice, product, payload, data, signer().sign(data))["error_code"], 0);
        return payload;
    }();
    const auto before = ledger();

    struct Case {
        const char* name;
        int code;
        std::function<Json()> run;
    };
    auto signedBuy = [&](const std::string& session, const std::string& form_product, const std::string& data) {
        return buy(session, form_product, "", data, signer().sign(data));
    };
    const std::vector<Case> cases = {
        {"check_buy without session", 2, [&] { return checkBuy("", product); }},
        {"check_buy with unknown session", 2, [&] { return checkBuy(std::string(32, 'a'), product); }},
        {"buy without session", 2, [&] { return signedBuy("", product, purchaseData(product, used, "t")); }},
        {"check_buy without product", 1,
         [&] {
             return call("check_buy", alice, {{"client_timestamp", "0"}});
         }},
        {"product twice", 1,
         [&] {
             return call("check_buy", alice, {{"product_id", product}, {"product_id", "quorvel.sp.500"}});
         }},
        {"unknown action", 1,
         [&] {
             return call("refund", alice, {{"product_id", product}});
         }},
        {"action twice with the same value", 1,
         [&] {
             return call("check_buy&action=check_buy", alice, {{"product_id", product}});
         }},
        {"a good purchase with its signature twice, the same value", 1,
         [&] {
             const std::string payload = payloadFor(alice, product);
             const std::string data = purchaseData(product, payload, "twice");
             const std::string signature = signer().sign(data);
             return call("buy", alice,
                         {{"product_id", product},
                          {"payload", payload},
                          {"signed_data", data},
                          {"signature", signature},
                          {"signature", signature}});
         }},
        {"unknown product", 3, [&] { return checkBuy(alice, "quorvel.sp.999"); }},
        {"buy without signature", 1,
         [&] { return buy(alice, product, used, purchaseData(product, payloadFor(alice, product), "t"), ""); }},
        {"signature of other data", 4,
         [&] {
             const std::string data = purchaseData(product, payloadFor(alice, product), "forged");
             return buy(alice, product, "", data, signer().sign(data + " "));
         }},
        {"signature not Base64", 4,
         [&] { return buy(alice, product, "", purchaseData(product, payloadFor(alice, product), "t"), "%%%"); }},
        {"signed data not JSON", 5, [&] { return signedBuy(alice, product, "orderId=1"); }},
        {"purchase state not a number", 5,
         [&] {
             Json data = Json::parse(purchaseData(product, payloadFor(alice, product), "t"));
             data["purchaseState"] = "0";
             return signedBuy(alice, product, data.dump());
         }},
        {"purchase cancelled", 12,
         [&] { return signedBuy(alice, product, purchaseData(product, payloadFor(alice, product), "t", 0, 1)); }},
        {"purchase pending", 12,
         [&] { return signedBuy(alice, product, purchaseData(product, payloadFor(alice, product), "t", 0, 2)); }},
        {"purchase of an unknown state", 12,
         [&] { return signedBuy(alice, product, purchaseData(product, payloadFor(alice, product), "t", 0, 7)); }},
        {"purchase of another product", 6,
         [&] { return signedBuy(alice, product, purchaseData("quorvel.sp.1200", payloadFor(alice, product), "t")); }},
        {"payload never issued", 7, [&] { return signedBuy(alice, product, purchaseData(product, "f00d", "t")); }},
        {"payload of another user", 8,
         [&] { return signedBuy(alice, product, purchaseData(product, payloadFor(bob, product), "t")); }},
        {"payload for another product", 8,
         [&] { return signedBuy(alice, product, purchaseData(product, payloadFor(alice, "quorvel.sp.500"), "t")); }},
        {"payload spent by another token", 10,
         [&] { return signedBuy(alice, product, purchaseData(product, used, "t")); }},
        {"token of another user", 11,
         [&] { return signedBuy(bob, product, purchaseData(product, payloadFor(bob, product), "taken")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json answer = c.run();
        ASSERT_TRUE(answer.is_object());
        EXPECT_EQ(answer["error_code"], c.code) << answer;
        EXPECT_FALSE(answer.contains("service_point"));
        EXPECT_FALSE(answer.contains("receipt_data"));
    }
    EXPECT_EQ(ledger(), before);
    EXPECT_EQ(shownBalance(bob), "1,200");
}

// A pending payment is refused without spending its payload: once the
// store has settled it as purchased, the same purchase (same token, same
// payload) is credited, once.
TEST_F(ShopApiTest, APendingPurchaseIsRefusedAndCreditedOnceWhenItIsPaid) {
    const std::string alice = newSession();
    const std::string product = "quorvel.sp.500";
    const std::string payload = checkBuy(alice, product)["receipt_data"]["payload"].get<std::string>();
    const std::string pending = purchaseData(product, payload, "later", 1000, 2);
    const auto before = ledger();
    EXPECT_EQ(buy(alice, product, payload, pending, signer().sign(pending))["error_code"], 12);
    EXPECT_EQ(ledger(), before);
    EXPECT_EQ(shownBalance(alice), "1,200");

    const std::string paid = purchaseData(product, payload, "later", 1000, 0);
    const Json first = buy(alice, product, payload, paid, signer().sign(paid));
    EXPECT_EQ(first["error_code"], 0);
    EXPECT_EQ(first["service_point"]["point"], 1725);
    // The pending form sent again after the credit still credits nothing.
    EXPECT_EQ(buy(alice, product, payload, pending, signer().sign(pending))["error_code"], 12);
    EXPECT_EQ(buy(alice, product, payload, paid, signer().sign(paid))["service_point"]["point"], 1725);
    EXPECT_EQ(shownBalance(alice), "1,725");
}

// A call without a known session is not decided: HTTP 401, so the client
// keeps its receipt (a refusal would make it drop one the store consumed).
TEST_F(ShopApiTest, CallsWithoutAKnownSessionAreAnsweredUnauthorized) {
    const std::string product = "quorvel.sp.100";
    const std::string data = purchaseData(product, "f00d", "stale-session");
    for (const std::string& session : {std::string(), std::string(32, 'a'), std::string("not-hex")}) {
        SCOPED_TRACE(session);
        for (const std::string& action : {std::string("check_buy"), std::string("buy")}) {
            httplib::Headers headers{{"terminal_type", "android"}};
            if (!session.empty()) headers.emplace("session_id", session);
            auto res = shopClient()->Post(("/app/shop.php?action=" + action).c_str(), headers,
                                          httplib::Params{{"product_id", product},
                                                          {"signed_data", data},
                                                          {"signature", signer().sign(data)},
                                                          {"client_timestamp", "0"}});
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 401) << action;
            EXPECT_EQ(Json::parse(res->body, nullptr, false)["error_code"], 2) << action;
        }
    }
    EXPECT_EQ(call_("data")["error_code"], 0);
    EXPECT_TRUE(ledger()["credits"].empty());
}

// The store charged it: a purchase made after its payload's expiry is
// credited once, like any other.
TEST_F(ShopApiTest, APurchaseMadeAfterItsPayloadExpiredIsCreditedOnce) {
    const std::string alice = newSession();
    const std::string product = "quorvel.sp.100";
    const std::string payload = checkBuy(alice, product)["receipt_data"]["payload"];
    const std::int64_t in_two_hours = std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(2))
                                          .count();
    const std::string data = purchaseData(product, payload, "late", in_two_hours);
    const Json first = buy(alice, product, payload, data, signer().sign(data));
    ASSERT_EQ(first["error_code"], 0) << first;
    const Json again = buy(alice, product, payload, data, signer().sign(data));
    EXPECT_EQ(again, first);
    ASSERT_EQ(ledger()["credits"].size(), 1u);
    EXPECT_EQ(shownBalance(alice), "1,300");
}

// One kept-alive TLS connection to the shop host, written and read by hand,
// so that a test decides when each byte goes out.
class TlsConnection {
public:
    TlsConnection(int port, const std::filesystem::path& ca) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval wait{10, 0};  // no test hangs on a lost answer
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ctx_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_load_verify_locations(ctx_, ca.c_str(), nullptr);
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        ssl_ = SSL_new(ctx_);
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), "127.0.0.1");
        SSL_set_fd(ssl_, fd_);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && SSL_connect(ssl_) == 1;
    }
    ~TlsConnection() {
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
        ::close(fd_);
        ERR_clear_error();
    }
    bool connected() const { return connected_; }
    bool send(const std::string& text) { return SSL_write(ssl_, text.data(), static_cast<int>(text.size())) > 0; }
    // One answer: its header and a body of its Content-Length.
    std::string answer() {
        std::string text;
        char buf[4096];
        for (;;) {
            const auto header_end = text.find("\r\n\r\n");
            if (header_end != std::string::npos) {
                const auto at = text.find("Content-Length: ");
                const std::size_t length = at == std::string::npos ? 0 : std::stoul(text.substr(at + 16));
                if (text.size() >= header_end + 4 + length) return text;
            }
            const int n = SSL_read(ssl_, buf, sizeof buf);
            if (n <= 0) return text;
            text.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    bool connected_ = false;
};

TEST_F(ShopApiTest, ABadSignatureLeavesTheNextRequestOnItsConnectionWhole) {
    const std::string alice = newSession();
    const std::string product = "quorvel.sp.100";
    const std::string payload = checkBuy(alice, product)["receipt_data"]["payload"];
    const std::string data = purchaseData(product, payload, "bad-signature");
    auto encode = [](const std::string& v) { return httplib::detail::encode_query_param(v); };
    const std::string form = "product_id=" + product + "&payload=" + payload + "&signed_data=" + encode(data) +
                             "&signature=" + encode(signer().sign(data + " "));
    auto header = [&](const std::string& action, std::size_t length) {
        return "POST /app/shop.php?action=" + action + " HTTP/1.1\r\nHost: 127.0.0.1\r\nsession_id: " + alice +
               "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(length) +
               "\r\n\r\n";
    };
    TlsConnection tls(server_->shopPort(), server_->caFile());
    ASSERT_TRUE(tls.connected());
    ASSERT_TRUE(tls.send(header("buy", form.size()) + form));
    const std::string refused = tls.answer();
    EXPECT_THAT(refused, ::testing::StartsWith("HTTP/1.1 200"));
    EXPECT_THAT(refused, ::testing::HasSubstr("\"error_code\":4"));

    // The next request's body comes a moment after its header.
    const std::string next = "product_id=" + product + "&client_timestamp=0";
    ASSERT_TRUE(tls.send(header("check_buy", next.size())));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(tls.send(next));
    const std::string answered = tls.answer();
    EXPECT_THAT(answered, ::testing::StartsWith("HTTP/1.1 200"));
    EXPECT_THAT(answered, ::testing::HasSubstr("\"error_code\":0"));
    EXPECT_THAT(answered, ::testing::HasSubstr("receipt_data"));
}

// Every check of a key or signature that fails leaves the thread's OpenSSL
// error queue empty: a reason left there is taken by the thread's next TLS
// read or write for its own failure.
TEST(ShopOpenSslErrors, FailedKeyAndSignatureChecksLeaveNothingOnTheQueue) {
    const testsupport::TempDir temp;
    const std::filesystem::path dir = temp.path();
    const auto key = StoreKey::fromFile(defaultMaterialDir() / "store" / "store-public-key.txt");
    const StoreSigner signer(defaultMaterialDir() / "store" / "store-private-key.pem");
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Case> cases = {
        {"a signature of other data", [&] { EXPECT_FALSE(key.verifies("data", signer.sign("other"))); }},
        {"a signature of the wrong length", [&] { EXPECT_FALSE(key.verifies("data", base64Encode("short"))); }},
        {"a signature of zero bytes",
         [&] { EXPECT_FALSE(key.verifies("data", base64Encode(std::string(256, '\0')))); }},
        {"a signature that is not Base64", [&] { EXPECT_FALSE(key.verifies("data", "%%%")); }},
        {"a public key that is not one",
         [&] { EXPECT_THROW(StoreKey(base64Encode("not a key")), std::runtime_error); }},
        {"a private key that is not one",
         [&] {
             std::ofstream(dir / "bad.pem") << "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
             EXPECT_THROW(StoreSigner(dir / "bad.pem"), std::runtime_error);
         }},
        {"certificate files that do not hold",
         [&] {
             std::filesystem::create_directories(dir / "tls");
             for (const char* name : {"ca.pem", "ca.key", "server.pem", "server.key"})
                 std::ofstream(dir / "tls" / name) << "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
             ensureShopCertificates(dir / "tls");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ERR_clear_error();
        c.run();
        EXPECT_EQ(ERR_peek_error(), 0ul) << ERR_error_string(ERR_peek_error(), nullptr);
    }
}

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ShopTls, CertificatesAreReusedWhileValidAndRemadeWhenNot) {
    const testsupport::TempDir temp;
    const std::filesystem::path dir = temp.path();
    const auto files = ensureShopCertificates(dir);
    const std::string ca = readAll(files.ca_cert), server = readAll(files.server_cert);
    for (const auto& key : {files.ca_key, files.server_key}) {
        struct stat st {};
        ASSERT_EQ(::stat(key.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << key;
    }
    ensureShopCertificates(dir);
    EXPECT_EQ(readAll(files.ca_cert), ca);
    EXPECT_EQ(readAll(files.server_cert), server);

    // A broken server certificate is remade under the same CA...
    std::ofstream(files.server_cert) << "garbage";
    ensureShopCertificates(dir);
    EXPECT_EQ(readAll(files.ca_cert), ca);
    EXPECT_NE(readAll(files.server_cert), server);
    // ... a lost CA key means a new CA and a new server certificate.
    const std::string server2 = readAll(files.server_cert);
    std::filesystem::remove(files.ca_key);
    ensureShopCertificates(dir);
    EXPECT_NE(readAll(files.ca_cert), ca);
    EXPECT_NE(readAll(files.server_cert), server2);
}

}  // namespace
}  // namespace sandbox
