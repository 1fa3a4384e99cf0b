// What the hosts do against slow, oversized and hostile requests, and how
// fast a stop ends open connections.
#include "SandboxServer.h"
#include "Text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace sandbox {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A plain TCP connection to a loopback port.
class RawConnection {
public:
    explicit RawConnection(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawConnection() { ::close(fd_); }
    bool connected() const { return connected_; }
    bool send(const std::string& text) const {
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // Whatever arrives within `wait`; `closed` tells whether the server ended
    // the connection.
    std::string receive(std::chrono::milliseconds wait, bool* closed = nullptr) {
        std::string text;
        const auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                if (closed) *closed = true;
                return text;
            }
            text.append(buf, static_cast<std::size_t>(n));
        }
        if (closed) *closed = false;
        return text;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

class ServerGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ServerOptions options;
        options.main_port = 0;
        options.game_port = 0;
        options.shop_port = 0;
        options.request_deadline = std::chrono::milliseconds(300);
        options.log_sink = [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
        server_ = std::make_unique<SandboxServer>(options);
        server_->start();
    }

    // The server logs into lines_ until it is gone.
    void TearDown() override { server_.reset(); }

    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    std::unique_ptr<SandboxServer> server_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST_F(ServerGuardTest, ASlowRequestIsCutAtItsDeadline) {
    RawConnection slow(server_->gamePort());
    ASSERT_TRUE(slow.connected());
    ASSERT_TRUE(slow.send("GET /menu.php HTTP/1.1\r\nHost: x\r\n"));
    // One header line every 50 ms would take 3 s; the request has 300 ms.
    std::string answer;
    bool closed = false;
    for (int i = 0; i < 60 && !closed; ++i) {
        if (!slow.send("X-Slow: " + std::to_string(i) + "\r\n")) break;
        answer += slow.receive(std::chrono::milliseconds(50), &closed);
    }
    answer += slow.receive(std::chrono::milliseconds(1000), &closed);
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 408"));
    EXPECT_TRUE(closed);

    // A request that arrives in time is answered as before.
    httplib::Client game(server_->sites().game);
    auto res = game.Get("/menu.php");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 302);  // no session: to the landing page
}

TEST_F(ServerGuardTest, HeadersAreCappedInSizeAndCount) {
    auto request = [](int fields, std::size_t field_size) {
        std::string r = "GET / HTTP/1.1\r\nHost: x\r\n";
        for (int i = 0; i < fields; ++i) r += "X-F" + std::to_string(i) + ": " + std::string(field_size, 'v') + "\r\n";
        return r + "\r\n";
    };
    struct Case {
        const char* name;
        std::string text;
        const char* status;
    };
    const std::vector<Case> cases = {
        {"many small fields", request(200, 4), "HTTP/1.1 431"},
        {"a few large fields", request(5, 4000), "HTTP/1.1 431"},
        {"a megabyte of fields", request(1000, 1000), "HTTP/1.1 431"},
        {"an ordinary header", request(40, 100), "HTTP/1.1 200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection conn(server_->mainPort());
        ASSERT_TRUE(conn.connected());
        conn.send(c.text);  // may fail part-way: the server stops reading at the cap
        EXPECT_THAT(conn.receive(std::chrono::milliseconds(2000)), StartsWith(c.status));
    }
}

TEST_F(ServerGuardTest, StopEndsOpenConnectionsAtOnce) {
    // A client in the middle of a request on each plain host, one idle on the
    // shop host, and a shop call that never gets an answer.
    server_->setFault(*parseFaultSpec("data=hang"));
    RawConnection main(server_->mainPort()), game(server_->gamePort()), shop(server_->shopPort());
    ASSERT_TRUE(main.send("GET / HTTP/1.1\r\n"));
    ASSERT_TRUE(game.send("GET / HTTP/1.1\r\n"));
    std::thread hung([&] {
        httplib::SSLClient client("127.0.0.1", server_->shopPort());
        client.set_ca_cert_path(server_->caFile().c_str());
        client.enable_server_certificate_verification(true);
        client.set_read_timeout(std::chrono::seconds(30));
        EXPECT_FALSE(client.Post("/app/shop.php?action=data", "", "application/x-www-form-urlencoded"));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let them all be served
    const auto start = std::chrono::steady_clock::now();
    server_->stop();
    // Well under the request deadline and read timeouts it used to wait for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    hung.join();
    bool closed = false;
    main.receive(std::chrono::milliseconds(500), &closed);
    EXPECT_TRUE(closed);
}

TEST_F(ServerGuardTest, LoggedPathsCannotForgeLines) {
    httplib::Client main(server_->sites().main);
    ASSERT_TRUE(main.Get("/x%0Asandbox:%20GET%20/forged%20200%1b%5B2J"));
    // The library logs a request after its answer has gone out.
    const std::string expected = "sandbox: GET /x\\x0asandbox: GET /forged 200\\x1b[2J 404";
    bool found = false;
    for (int i = 0; i < 500 && !found; ++i) {
        for (const auto& line : lines()) found = found || line == expected;
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(found) << ::testing::PrintToString(lines());
    for (const auto& line : lines()) {
        EXPECT_THAT(line, Not(HasSubstr("\n")));
        EXPECT_THAT(line, Not(HasSubstr("\x1b")));
    }
}

TEST(SandboxText, LogEscapeKeepsOneLine) {
    EXPECT_EQ(logEscape("/menu.php"), "/menu.php");
    EXPECT_EQ(logEscape("a\nb\r\tc"), "a\\x0ab\\x0d\\x09c");
    EXPECT_EQ(logEscape(std::string("\x00\x7f", 2)), "\\x00\\x7f");
    EXPECT_EQ(logEscape("back\\x0a"), "back\\\\x0a");  // an escape cannot be faked
    EXPECT_EQ(logEscape("ショップ"), "ショップ");      // UTF-8 stays readable
}

}  // namespace
}  // namespace sandbox
