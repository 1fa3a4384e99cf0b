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
    // From `from`, a loopback address standing for another client's.
    explicit RawConnection(int port, const char* from = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (from != nullptr) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &local.sin_addr);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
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
    // Whatever arrives within `wait` (or until it holds `stop_at`); `closed`
    // tells whether the server ended the connection.
    std::string receive(std::chrono::milliseconds wait, bool* closed = nullptr, std::string_view stop_at = {}) {
        std::string text;
        const auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until &&
               (stop_at.empty() || text.find(stop_at) == std::string::npos)) {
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

    // Neither answered nor closed by the server so far.
    bool waiting() const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

class ServerGuardTest : public ::testing::Test {
protected:
    void SetUp() override { start(std::chrono::milliseconds(300)); }

    void start(std::chrono::milliseconds request_deadline, std::size_t per_address = 512) {
        server_.reset();
        ServerOptions options;
        options.max_connections_per_address = per_address;
        options.main_port = 0;
        options.game_port = 0;
        options.shop_port = 0;
        options.request_deadline = request_deadline;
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

// One client address holds at most its share of connections: past it a new
// one is closed at once, while other addresses are served as before.
TEST_F(ServerGuardTest, OneAddressPastItsConnectionCapIsClosedAtOnceAndOthersAreServed) {
    start(std::chrono::milliseconds(10000), 8);
    for (int port : {server_->gamePort(), server_->shopPort()}) {
        SCOPED_TRACE(port);
        std::vector<std::unique_ptr<RawConnection>> held;
        // Each holds a request begun (its deadline is 10 s away).
        const std::string begun = port == server_->gamePort() ? "GET /menu.php HTTP/1.1\r\nX-Held: " : "\x16\x03";
        for (int i = 0; i < 8; ++i) {
            held.push_back(std::make_unique<RawConnection>(port, "127.0.0.2"));
            ASSERT_TRUE(held.back()->connected());
            held.back()->send(begun);
        }
        // The held ones are accepted first, so the next one counts past the cap.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (const auto& c : held) EXPECT_TRUE(c->waiting());
        RawConnection over(port, "127.0.0.2");
        ASSERT_TRUE(over.connected());
        over.send("GET /menu.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        bool closed = false;
        EXPECT_EQ(over.receive(std::chrono::milliseconds(5000), &closed), "") << "no answer past the cap";
        EXPECT_TRUE(closed) << "the connection past the cap is closed at once";

        if (port == server_->gamePort()) {
            RawConnection other(port);
            ASSERT_TRUE(other.send("GET /menu.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
            EXPECT_THAT(other.receive(std::chrono::milliseconds(5000), nullptr, "\r\n"), StartsWith("HTTP/1.1 "));
        }
        // A held one going makes room again.
        held.pop_back();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (port == server_->gamePort()) {
            RawConnection again(port, "127.0.0.2");
            ASSERT_TRUE(again.send("GET /menu.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
            EXPECT_THAT(again.receive(std::chrono::milliseconds(5000), nullptr, "\r\n"), StartsWith("HTTP/1.1 "));
        }
    }
}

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

TEST_F(ServerGuardTest, AProbeIsServedWhileManySlowClientsHoldTheirConnections) {
    // Long enough that no slow request is cut while the probe is served.
    start(std::chrono::minutes(2));
    // Four times as many as a host has workers, each in the middle of its
    // request line and header.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 64; ++i) {
        slow.push_back(std::make_unique<RawConnection>(server_->gamePort()));
        ASSERT_TRUE(slow.back()->connected());
        ASSERT_TRUE(slow.back()->send("GET /menu.php HTTP/1.1\r\nHost: x\r\nX-Slow: "));
    }
    httplib::Client probe(server_->sites().game);
    probe.set_read_timeout(std::chrono::seconds(30));
    auto res = probe.Get("/menu.php");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 302);
    // Served while every slow client still holds its connection: none was
    // answered or closed to make room.
    int waiting = 0;
    for (const auto& c : slow) waiting += c->waiting() ? 1 : 0;
    EXPECT_EQ(waiting, 64);
}

TEST_F(ServerGuardTest, BodiesAreCappedWhileTheyAreRead) {
    auto post = [](const std::string& path, const std::string& framing, const std::string& body) {
        return "POST " + path +
               " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
               "Content-Type: application/x-www-form-urlencoded\r\n" +
               framing + "\r\n" + body;
    };
    auto form = [](std::size_t size) { return "quest=1&pad=" + std::string(size - 12, 'p'); };
    auto length = [](std::size_t n) { return "Content-Length: " + std::to_string(n) + "\r\n"; };
    const std::string chunked = "Transfer-Encoding: chunked\r\n";
    const std::string chunk = "1000\r\n" + std::string(4096, 'p') + "\r\n";
    const std::string token = "X-Sandbox-Control: " + server_->controlToken() + "\r\n";
    struct Case {
        const char* name;
        int port;
        std::string text;
        const char* status;
    };
    const int game = server_->gamePort(), main = server_->mainPort();
    const std::vector<Case> cases = {
        // A quest form without a session goes to the landing page.
        {"a form of 8 KiB", game, post("/mv.php", length(8192), form(8192)), "HTTP/1.1 302"},
        {"a form a byte over", game, post("/mv.php", length(8193), form(8193)), "HTTP/1.1 413"},
        {"a length of 300 MiB, its body never sent", game, post("/mv.php", length(300u << 20), ""), "HTTP/1.1 413"},
        {"chunks over the cap, never ended", game, post("/mv.php", chunked, chunk + chunk + chunk), "HTTP/1.1 413"},
        {"a form in chunks", game, post("/mv.php", chunked, "7\r\nquest=1\r\n0\r\n\r\n"), "HTTP/1.1 302"},
        {"a length and chunks", game, post("/mv.php", length(5) + chunked, "0\r\n\r\n"), "HTTP/1.1 400"},
        {"control without its token, its body never sent", main, post("/sandbox/control/fault", length(100), ""),
         "HTTP/1.1 403"},
        {"control with its token", main, post("/sandbox/control/fault", token + length(19), "call=buy&fault=none"),
         "HTTP/1.1 200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection conn(c.port);
        ASSERT_TRUE(conn.connected());
        ASSERT_TRUE(conn.send(c.text));
        bool closed = false;
        EXPECT_THAT(conn.receive(std::chrono::seconds(5), &closed), StartsWith(c.status));
        EXPECT_TRUE(closed);
    }
}

TEST_F(ServerGuardTest, AMalformedRequestLineGetsOneAnswerAndOneLogLine) {
    const std::string rest = "Host: x\r\nX-A: 1\r\nX-B: 2\r\nX-C: 3\r\n\r\n";
    for (const std::string line : {"NOT A REQUEST LINE", "BREW /pot HTTP/1.1", "GET /nope"}) {
        SCOPED_TRACE(line);
        const auto before = lines().size();
        RawConnection conn(server_->mainPort());
        ASSERT_TRUE(conn.connected());
        ASSERT_TRUE(conn.send(line + "\r\n" + rest));
        bool closed = false;
        const std::string answer = conn.receive(std::chrono::seconds(5), &closed);
        EXPECT_TRUE(closed);
        EXPECT_THAT(answer, StartsWith("HTTP/1.1 400"));
        EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
        // The answer's line was logged before the connection closed.
        const auto now = lines();
        ASSERT_EQ(now.size(), before + 1) << ::testing::PrintToString(now);
        EXPECT_THAT(now.back(), ::testing::EndsWith(" 400"));
    }
}

TEST_F(ServerGuardTest, PipelinedAndContinuedRequestsAreAnsweredInOrder) {
    {
        SCOPED_TRACE("two requests in one write");
        RawConnection conn(server_->mainPort());
        ASSERT_TRUE(
            conn.send("GET / HTTP/1.1\r\nHost: x\r\n\r\nGET /nope HTTP/1.1\r\nHost: x\r\n"
                      "Connection: close\r\n\r\n"));
        bool closed = false;
        const std::string answer = conn.receive(std::chrono::seconds(5), &closed);
        EXPECT_TRUE(closed);
        EXPECT_THAT(answer, StartsWith("HTTP/1.1 200"));
        EXPECT_THAT(answer, HasSubstr("HTTP/1.1 404"));
    }
    {
        SCOPED_TRACE("a body sent once the server asked for it");
        RawConnection conn(server_->gamePort());
        ASSERT_TRUE(
            conn.send("POST /mv.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\nExpect: 100-continue\r\n"
                      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\n"));
        const std::string go_on = conn.receive(std::chrono::seconds(5), nullptr, "\r\n\r\n");
        EXPECT_EQ(go_on, "HTTP/1.1 100 Continue\r\n\r\n");
        ASSERT_TRUE(conn.send("quest=1"));
        bool closed = false;
        const std::string answer = conn.receive(std::chrono::seconds(5), &closed);
        EXPECT_TRUE(closed);
        EXPECT_THAT(answer, StartsWith("HTTP/1.1 302"));  // no session: to the landing page
        EXPECT_THAT(answer, Not(HasSubstr("100 Continue")));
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
