// The libcurl transfer facility against loopback servers started here.
#include <gtest/gtest.h>

#include <thread>

#include "support/HttpTestSupport.h"

using nettest::pollUntil;
using nettest::TestServer;

namespace {

// Only TheEnginePollsItsFacilityOncePerFrame drives `e`; the other tests build their own factory
// and advance it directly.
struct CurlTransfer : ::testing::Test {
    engine::Engine e;
};

// Starts a transfer and polls the factory until it is done. If pollUntil gives up, the EXPECT
// records a failure but the transfer is still returned, so the caller's checks go on with whatever
// state it has reached.
std::unique_ptr<engine::Transfer> run(platform::curl::CurlTransferFactory& f, engine::TransferRequest r) {
    auto t = f.start(std::move(r));
    EXPECT_TRUE(pollUntil(f, [&] { return t->isDone(); }));
    return t;
}

}  // namespace

TEST_F(CurlTransfer, GetAndPostReachTheServerAsSent) {
    TestServer server;
    platform::curl::CurlTransferFactory f;

    // The braces fill the request in order: URL, optional body, headers. No method is named:
    // nullopt as the body goes out as a GET, a present body as a POST.
    auto get = run(f, {server.url("/a?x=1"), std::nullopt, {{"X-One", "1"}}});
    EXPECT_EQ(get->error(), "");
    EXPECT_EQ(get->text(), "ok");
    EXPECT_EQ(get->status(), 200);

    // The zero byte shows that the body is sent by length. Handled as a C string it would stop
    // after "a=1", 3 bytes instead of 5.
    engine::Bytes body{'a', '=', '1', 0, 'z'};
    auto post = run(f, {server.url("/b"), body, {{"Content-Type", "application/x-test"}, {"empty_value", ""}}});
    EXPECT_EQ(post->error(), "");

    auto reqs = server.requests();
    // An ASSERT, because the indexing below would read past the end if a request were missing.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, "/a?x=1");
    EXPECT_EQ(reqs[0].body, "");
    EXPECT_EQ(reqs[0].header("X-One"), "1");
    EXPECT_FALSE(reqs[0].hasHeader("Content-Type"));
    EXPECT_EQ(reqs[1].method, "POST");
    EXPECT_EQ(reqs[1].body, std::string("a=1\0z", 5));
    EXPECT_EQ(reqs[1].header("Content-Type"), "application/x-test");
    // libcurl can add "Expect: 100-continue" to a POST by itself; the server must not see it.
    EXPECT_FALSE(reqs[1].hasHeader("Expect"));
    // `get` and `post` still hold their transfers here, so active() counts running transfers, not
    // existing handles.
    EXPECT_EQ(f.active(), 0u);
}

TEST_F(CurlTransfer, HeadersGoOutInOrderAndEmptyValuesAreKept) {
    nettest::RawServer server;
    platform::curl::CurlTransferFactory f;
    // The names start with b, a, c on purpose: a container that sorted them would send a_second
    // first and fail the order checks.
    auto t = run(f, {server.url("/h"), engine::Bytes{'x'}, {{"b_first", "1"}, {"a_second", ""}, {"c_third", "3"}}});
    EXPECT_EQ(t->error(), "");
    auto raw = server.requests();
    ASSERT_EQ(raw.size(), 1u);
    const std::string& r = raw[0];
    auto b = r.find("\r\nb_first: 1\r\n");
    // libcurl reads "name:" with nothing after it as an order to drop that header, so an empty
    // value needs its special form "name;" to go out. The CRLF on both sides makes each search
    // match a whole line, here one with nothing after the colon.
    auto a = r.find("\r\na_second:\r\n");
    auto c = r.find("\r\nc_third: 3\r\n");
    ASSERT_NE(b, std::string::npos) << r;
    ASSERT_NE(a, std::string::npos) << r;
    ASSERT_NE(c, std::string::npos) << r;
    EXPECT_LT(b, a);
    EXPECT_LT(a, c);
}

TEST_F(CurlTransfer, FailuresAreReportedAsErrorText) {
    TestServer server;
    server.handle([](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/missing") {
            res.status = 404;
            res.set_content("not here", "text/plain");
        } else {
            res.status = 503;
        }
    });
    platform::curl::CurlTransferFactory f;

    auto notFound = run(f, {server.url("/missing"), std::nullopt, {}});
    EXPECT_EQ(notFound->error(), "HTTP 404 Not Found");
    EXPECT_EQ(notFound->status(), 404);
    EXPECT_EQ(notFound->text(), "not here");  // the body stays readable

    auto unavailable = run(f, {server.url("/other"), engine::Bytes{'x'}, {}});
    EXPECT_EQ(unavailable->error(), "HTTP 503 Service Unavailable");

    // No HTTP answer exists in this case, so there is no status text to compare; the test asks
    // only for some error.
    const testsupport::ClosedPort closed;
    auto refused = run(f, {closed.url(), std::nullopt, {}});
    EXPECT_NE(refused->error(), "");

    auto badScheme = run(f, {"file:///etc/passwd", std::nullopt, {}});
    EXPECT_NE(badScheme->error(), "");
    EXPECT_EQ(badScheme->text(), "");
}

TEST_F(CurlTransfer, ARequestThatFollowsNoRedirectFailsOnEveryRedirectStatus) {
    TestServer elsewhere;
    TestServer server;
    // The handler captures this by reference, so the loop changes the answer by setting it before
    // each transfer starts.
    int status = 0;
    server.handle([&](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_header("Location", "http://localhost:" + std::to_string(elsewhere.port()) + "/taken?session=s");
    });
    platform::curl::CurlTransferFactory f;
    for (int code : {301, 302, 303, 307, 308}) {
        status = code;
        engine::TransferRequest r{server.url("/app/shop.php"), engine::Bytes{'a'}, {{"session_id", "secret"}}};
        r.followRedirects = false;
        auto t = run(f, r);
        // The message names the host alone: port, path and the session query of the Location stay
        // out of it. For 307 it reads "HTTP 307 redirect to localhost refused".
        EXPECT_EQ(t->error(), "HTTP " + std::to_string(code) + " redirect to localhost refused");
        EXPECT_EQ(t->status(), code);
        EXPECT_EQ(elsewhere.count(), 0u) << code;
    }
    // A 3xx without a Location fails the same way.
    server.handle([](const httplib::Request&, httplib::Response& res) { res.status = 300; });
    engine::TransferRequest bare{server.url("/"), std::nullopt, {}};
    bare.followRedirects = false;
    EXPECT_EQ(run(f, bare)->error(), "HTTP 300 redirect refused");

    // Other requests keep following.
    status = 302;
    // Installed again because the handler for status 300 replaced the redirecting one.
    server.handle([&](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_header("Location", elsewhere.url("/moved"));
    });
    auto followed = run(f, {server.url("/"), std::nullopt, {}});
    EXPECT_EQ(followed->error(), "");
    EXPECT_EQ(followed->text(), "ok");
    // The count was 0 after every refused redirect, so this 1 is the followed request.
    EXPECT_EQ(elsewhere.count(), 1u);
}

TEST_F(CurlTransfer, ResponsesOverTheLimitFail) {
    TestServer server;
    // One size serves both limits: 5000 bytes exceed 4096, and they exactly fill the limit of 5000
    // further down.
    const std::string big(5000, 'x');
    server.handle([&](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/chunked") {
            // No length announced: the limit must hold while receiving.
            res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
                sink.write(big.data(), big.size());
                sink.done();
                return true;
            });
        } else {
            res.set_content(big, "text/plain");
        }
    });
    platform::curl::CurlOptions small;
    small.maxResponseBytes = 4096;
    platform::curl::CurlTransferFactory f(small);
    for (const char* path : {"/sized", "/chunked"}) {
        auto t = run(f, {server.url(path), std::nullopt, {}});
        EXPECT_EQ(t->error(), "response larger than 4096 bytes") << path;
    }
    platform::curl::CurlOptions roomy;
    // The limit is inclusive: a body of exactly 5000 bytes still arrives whole, even when its
    // length was not announced.
    roomy.maxResponseBytes = 5000;
    platform::curl::CurlTransferFactory g(roomy);
    EXPECT_EQ(run(g, {server.url("/chunked"), std::nullopt, {}})->text(), big);
    EXPECT_EQ(platform::curl::CurlOptions{}.maxResponseBytes, 16u * 1024 * 1024);
}

TEST_F(CurlTransfer, HeadersThatCouldAddLinesAreNeverSent) {
    TestServer server;
    platform::curl::CurlTransferFactory f;
    // A line break inside a name or value would end the header line early and turn the rest into a
    // header of its own. A colon in the name or an empty name would change where the name ends.
    const engine::HeaderMap cases[] = {
        {{"webv_uid", "abc\r\nX-Injected: 1"}},
        {{"webv_uid", "abc\nX-Injected: 1"}},
        {{"bad\r\nname", "v"}},
        {{"bad:name", "v"}},
        {{"", "v"}},
    };
    for (const auto& headers : cases) {
        // Uses start() rather than run(): the refusal must already be there when start() returns,
        // before any poll.
        auto t = f.start({server.url(), engine::Bytes{'a'}, headers});
        EXPECT_TRUE(t->isDone());
        // rfind with position 0 tests for a prefix, so the rest of the message may vary.
        EXPECT_EQ(t->error().rfind("invalid request header", 0), 0u) << t->error();
    }
    // Gives anything wrongly queued a chance to go out before the server's count is checked.
    f.poll();
    EXPECT_EQ(server.count(), 0u);
}

TEST_F(CurlTransfer, TlsIsVerifiedAgainstTheConfiguredAuthority) {
    const auto& certs = nettest::trustedCerts();
    TestServer server(&certs);
    TestServer stranger(&nettest::otherCerts());

    platform::curl::CurlOptions withCa;
    withCa.caFile = certs.caFile;
    platform::curl::CurlTransferFactory trusting(withCa);
    auto ok = run(trusting, {server.url("/tls"), std::nullopt, {}});
    EXPECT_EQ(ok->error(), "");
    EXPECT_EQ(ok->text(), "ok");

    // A server whose certificate another authority signed.
    auto other = run(trusting, {stranger.url("/tls"), std::nullopt, {}});
    EXPECT_NE(other->error(), "");
    EXPECT_EQ(other->text(), "");

    // Without the sandbox authority the system's store knows neither.
    platform::curl::CurlTransferFactory plain;
    auto untrusted = run(plain, {server.url("/tls"), std::nullopt, {}});
    EXPECT_NE(untrusted->error(), "");
    // Verification fails during the handshake, before any HTTP request is sent. So the stranger
    // counts none, and `server` counts only the first, trusted one.
    EXPECT_EQ(stranger.count(), 0u);
    EXPECT_EQ(server.count(), 1u);
}

TEST_F(CurlTransfer, AbortEndsATransferOnceFromAnyThread) {
    TestServer server;
    server.holdAnswers();
    platform::curl::CurlTransferFactory f;
    auto t = f.start({server.url("/slow"), std::nullopt, {}});
    // Waits until the request has reached the server, so that abort() hits a transfer that is
    // really under way.
    ASSERT_TRUE(pollUntil(f, [&] { return server.count() == 1; }));
    EXPECT_FALSE(t->isDone());
    EXPECT_EQ(f.active(), 1u);

    // The join puts the two aborts in sequence: the first comes from another thread, the second
    // finds the transfer already ended and must change nothing.
    std::thread other([&] { t->abort(); });
    other.join();
    t->abort();
    EXPECT_TRUE(t->isDone());
    EXPECT_EQ(t->error(), "aborted");
    // The done flag and error text were checked before this poll, so abort() has to set them
    // itself; the factory's count is checked only after it.
    f.poll();
    EXPECT_EQ(f.active(), 0u);
    server.release();
}

TEST_F(CurlTransfer, TheEnginePollsItsFacilityOncePerFrame) {
    TestServer server;
    // Nothing here calls f.poll(); the transfer can finish only because running the engine's
    // frames does.
    auto& f = nettest::installCurl(e);
    auto t = f.start({server.url(), std::nullopt, {}});
    EXPECT_TRUE(nettest::runUntil(e, [&] { return t->isDone(); }));
    EXPECT_EQ(t->text(), "ok");

    // A transfer dropped while it runs leaves the facility at the next frame.
    server.holdAnswers();
    auto held = f.start({server.url("/held"), std::nullopt, {}});
    EXPECT_TRUE(nettest::runUntil(e, [&] { return server.count() == 2; }));
    held.reset();
    // The condition never holds, so this simply runs to its limit of 2, and the result is ignored.
    nettest::runUntil(
        e, [] { return false; }, 2);
    EXPECT_EQ(f.active(), 0u);
    server.release();
}

// A host waiting between frames hands that time to the facility: an HTTPS
// transfer (several TLS round trips) completes inside waitAndAdvance alone,
// with poll() never called, and with nothing in flight it waits for nothing.
TEST_F(CurlTransfer, TransfersAdvanceWhileTheHostWaitsBetweenFrames) {
    const auto& certs = nettest::trustedCerts();
    TestServer server(&certs);
    platform::curl::CurlOptions withCa;
    withCa.caFile = certs.caFile;
    platform::curl::CurlTransferFactory f(withCa);
    // The result says whether anything was in flight: false here, true in the loop below while the
    // transfer runs.
    EXPECT_FALSE(f.waitAndAdvance(0.5));

    auto t = f.start({server.url("/wait"), std::nullopt, {}});
    // Bounded: 200 waits of at most 0.05 s make about 10 s, after which the ASSERT fails instead
    // of the test hanging.
    for (int i = 0; i < 200 && !t->isDone(); ++i) EXPECT_TRUE(f.waitAndAdvance(0.05));
    ASSERT_TRUE(t->isDone());
    EXPECT_EQ(t->error(), "");
    EXPECT_EQ(t->text(), "ok");
    EXPECT_EQ(f.active(), 0u);
    EXPECT_FALSE(f.waitAndAdvance(0.5));

    // A transfer dropped during a wait leaves at the next one.
    server.holdAnswers();
    auto held = f.start({server.url("/held"), std::nullopt, {}});
    for (int i = 0; i < 200 && server.count() < 2; ++i) f.waitAndAdvance(0.05);
    ASSERT_EQ(server.count(), 2u);
    held.reset();
    // False already on the first wait after the drop: the transfer is removed before the factory
    // decides whether there is something to wait for.
    EXPECT_FALSE(f.waitAndAdvance(0.5));
    EXPECT_EQ(f.active(), 0u);
    server.release();
}
