// The frame-driven HTTP client against loopback servers: what goes on the
// wire, how each outcome is reported, the timeout on the frame clock, and a
// client destroyed while it waits.
#include <gtest/gtest.h>

#include "core/DataManager.h"
#include "shop/PrimeManager.h"
#include "core/PlayerPrefsUtil.h"
#include "kit/TimeUtil.h"
#include "support/HttpTestSupport.h"
#include "net/WWWClient.h"

using WWWKit::WWWClient;

namespace {

// One report as it arrived. The frame count is kept because the timeout tests check the exact
// frame of a report, not just its kind.
struct Call {
    std::string kind;  // "success", "failed", "timeout"
    std::string text;
    std::uint64_t frame = 0;
};

// Keeps reports in order of arrival instead of a single flag, so a test can also see that a
// request reported twice. A plain Recorder is handed over by address and filled in later frames,
// so it must outlive its request.
struct Recorder : WWWKit::WWWCallback {
    std::vector<Call> calls;
    void add(const char* kind, const std::string& text) {
        // The recorder has no link to the fixture, so the frame number comes from the current
        // engine.
        calls.push_back({kind, text, engine::Engine::current().clock().frameCount()});
    }
    void OnSuccess(const std::string& r) override { add("success", r); }
    void OnFailed(const std::string& r) override { add("failed", r); }
    void OnTimeout(const std::string& r) override { add("timeout", r); }
};

// A callback that is itself a component, to be destroyed while waiting.
struct RecorderComponent : engine::Component, Recorder {};

// The failure text is joined to the kind, so comparing the list with "success" prints the
// transfer's error when the test fails.
struct BytesRecorder : WWWKit::WWWDLCallback {
    std::vector<std::string> kinds;
    engine::Bytes bytes;
    void OnSuccess(const engine::Bytes& b) override {
        kinds.push_back("success");
        bytes = b;
    }
    void OnFailed(const std::string& r) override { kinds.push_back("failed: " + r); }
    void OnTimeout(const std::string&) override { kinds.push_back("timeout"); }
};

struct WWWClientTest : ::testing::Test {
    // Declared before obj, which is initialised from this engine's scene: members are built in
    // declaration order.
    engine::Engine e;
    engine::SceneObject& obj = e.scene().createObject("ShopCall");

    // Adds a new component at each call and is not a lookup. A test that needs the same client
    // again must keep the returned reference.
    WWWClient& client() { return obj.addComponent<WWWClient>(); }
    // Looks on obj by type, so it holds only when no client is left there, whichever request it
    // belonged to.
    bool clientGone() const { return obj.getComponent<WWWClient>() == nullptr; }
    // The condition is always false, so runUntil uses up its limit and n is the number of frames
    // run. With a virtual step of 1.0, frames(30) moves the frame clock by 30 s.
    void frames(int n) {
        nettest::runUntil(
            e, [] { return false; }, n);
    }
    void setSession(const std::string& session, const std::string& uid) {
        auto& holder = e.scene().createObject("DataManager");
        holder.addComponent<DataManager>().session_id = session;
        // An empty uid is not saved at all, which leaves the setting missing instead of stored as
        // an empty text.
        if (!uid.empty()) PlayerPrefsUtil::SaveString("webv_uid", uid);
    }
};

// Matches a whole header line, with the line break on both sides. "os_version:" therefore matches
// only the header with an empty value, not "os_version: Android OS 13". The request line cannot
// match, as no line break precedes it.
bool has(const std::string& raw, const std::string& line) {
    return raw.find("\r\n" + line + "\r\n") != std::string::npos;
}

}  // namespace

TEST_F(WWWClientTest, ShopStylePostCarriesFieldsAndCommonHeadersPerPlatform) {
    struct Case {
        engine::Platform platform;
        std::string terminal, os, device;
    };
    // The same OS text and model are set for all three platforms, so the differences come from the
    // client: iPhone sends the OS but an empty model, and Other counts as ios with both empty.
    const Case cases[] = {
        {engine::Platform::Android, "android", "Android OS 13 / API-33", "Pixel 7"},
        {engine::Platform::IPhone, "ios", "Android OS 13 / API-33", ""},
        {engine::Platform::Other, "ios", "", ""},
    };
    setSession("sess-123", "uid-9");
    for (const auto& c : cases) {
        // A new server for each platform, so its list holds this pass's request alone and index 0
        // is the right one.
        nettest::RawServer server;
        nettest::installCurl(e);
        e.app().platform = c.platform;
        e.app().osDescription = "Android OS 13 / API-33";
        e.app().deviceModel = "Pixel 7";
        Recorder rec;
        auto& www = client();
        // The value has characters that would change the form if sent raw: & would start a new
        // field and + would be read as a space.
        www.AddData("product_id", "gem 100&é/+");
        // A key outside ASCII shows that names are percent-encoded as well as values.
        const engine::StringMap params{{"extra", "a=b"}, {"名", "値"}};
        www.Execute(server.url("/app/shop.php?action=check_buy"), 10, &params, &rec);
        ASSERT_TRUE(nettest::runUntil(e, [&] { return !rec.calls.empty(); }));
        EXPECT_EQ(rec.calls[0].kind, "success");
        EXPECT_EQ(rec.calls[0].text, "ok");

        auto raw = server.requests();
        ASSERT_EQ(raw.size(), 1u);
        const std::string& r = raw[0];
        // Fields from AddData come first, then client_timestamp, then the params given to Execute.
        // A space becomes %20 and not +, and é becomes its two UTF-8 bytes, %C3%A9. The timestamp
        // is 0 as long as no API time has been taken.
        const std::string body =
            "product_id=gem%20100%26%C3%A9%2F%2B&client_timestamp=0&extra=a%3Db&%E5%90%8D=%E5%80%A4";
        // rfind with position 0 is a starts-with test. The action stays in the request address and
        // is not moved into the form body.
        EXPECT_EQ(r.rfind("POST /app/shop.php?action=check_buy HTTP/1.1\r\n", 0), 0u) << r;
        // Skips the four characters of the blank line that ends the headers. The whole rest is
        // compared, so an extra field at the end fails too.
        EXPECT_EQ(r.substr(r.find("\r\n\r\n") + 4), body);
        // A header with an empty value is still sent, as its name and a colon with no space after
        // it. That is why the empty cases need their own spelling.
        const std::vector<std::string> lines = {
            "session_id: sess-123",
            "webv_uid: uid-9",
            "terminal_type: " + c.terminal,
            "app_version: 1.0.0",
            c.os.empty() ? "os_version:" : "os_version: " + c.os,
            c.device.empty() ? "device_model:" : "device_model: " + c.device,
            "Content-Type: application/x-www-form-urlencoded",
        };
        std::size_t last = 0;
        for (const auto& line : lines) {
            auto at = r.find("\r\n" + line + "\r\n");
            ASSERT_NE(at, std::string::npos) << line << "\n" << r;
            EXPECT_GT(at, last) << line;  // in the order they were added
            last = at;
        }
        // The client reports first and removes itself afterwards, so one more frame is needed
        // before it is gone. This also clears obj for the next platform's client.
        frames(1);
        EXPECT_TRUE(clientGone());
    }
}

TEST_F(WWWClientTest, UnknownSessionAndUserIdAreLeftOut) {
    // The DataManager exists but its session is empty, and no user id is saved.
    setSession("", "");
    nettest::RawServer server;
    nettest::installCurl(e);
    Recorder rec;
    client().Execute(server.url("/app/shop.php?action=data"), 10, nullptr, &rec);
    ASSERT_TRUE(nettest::runUntil(e, [&] { return !rec.calls.empty(); }));
    const std::string r = server.requests().at(0);
    // Searches the bare name, so a header sent with an empty value fails as well. The device
    // headers below follow the other rule: they are sent even when empty.
    EXPECT_EQ(r.find("session_id"), std::string::npos);
    EXPECT_EQ(r.find("webv_uid"), std::string::npos);
    for (const char* line : {"terminal_type: ios", "app_version: 1.0.0", "os_version:", "device_model:"}) {
        EXPECT_TRUE(has(r, line)) << line;
    }
    EXPECT_EQ(r.substr(r.find("\r\n\r\n") + 4), "client_timestamp=0");
}

// The stored id goes into its header as it is; only one that no header can
// carry (a line break, NUL) is left out, with one line, and the call still goes.
TEST_F(WWWClientTest, TheUserIdHeaderCarriesAnyTextAHeaderCan) {
    // The last case gives its length because a plain literal would end at the NUL and turn into
    // the valid id "u1". The 300 character id shows that length alone is no reason to leave the
    // header out.
    const struct {
        std::string uid;
        bool sent;
    } cases[] = {
        {"u 1 & \xe3\x81\x82", true},     {std::string(300, 'x'), true},
        {"u1\r\nX-Injected: 1", false},   {"u1\nX", false},
        {std::string("u1\0x", 4), false},
    };
    auto& holder = e.scene().createObject("DataManager");
    holder.addComponent<DataManager>();
    engine::LogCapture log;
    // The refused ids log errors on purpose; this keeps them off the test's output while the
    // capture still counts them.
    e.log().setStderr(false);
    for (const auto& c : cases) {
        PlayerPrefsUtil::SaveString("webv_uid", c.uid);
        nettest::RawServer server;
        nettest::installCurl(e);
        Recorder rec;
        // Cleared for each id, so the count below belongs to this request alone.
        log.clear();
        client().Execute(server.url("/app/shop.php?action=data"), 10, nullptr, &rec);
        ASSERT_TRUE(nettest::runUntil(e, [&] { return !rec.calls.empty(); }));
        EXPECT_EQ(rec.calls[0].kind, "success");
        const std::string r = server.requests().at(0);
        // For an id with a line break, has() would match if the text had gone out raw, since the
        // break would be part of the search. Expecting false therefore rules out the raw form, and
        // the next check rules out the second header by itself.
        EXPECT_EQ(has(r, "webv_uid: " + c.uid), c.sent) << r;
        EXPECT_EQ(r.find("X-Injected"), std::string::npos);
        // Leaving the header out must not be silent: a refused id gives one error, a sent one
        // gives none.
        EXPECT_EQ(log.errors().size(), c.sent ? 0u : 1u);
        frames(1);
    }
}

TEST_F(WWWClientTest, ClientTimestampFollowsTheApiTimeStamp) {
    nettest::RawServer server;
    nettest::installCurl(e);
    // The time stamp is static and shared by the whole process, so an earlier test could have set
    // it.
    QuorvelKit::TimeUtil::ResetForTests();
    std::vector<std::string> stamps;
    // The order matters: once updated, the stamp stays, so the request expecting 0 has to go
    // first.
    for (bool update : {false, true}) {
        if (update) QuorvelKit::TimeUtil::UpdateApiTimeStamp();
        Recorder rec;
        client().Execute(server.url(), 10, nullptr, &rec);
        ASSERT_TRUE(nettest::runUntil(e, [&] { return !rec.calls.empty(); }));
        frames(1);
    }
    auto raw = server.requests();
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(raw[0].substr(raw[0].find("\r\n\r\n") + 4), "client_timestamp=0");
    // Comparing with the current value works because the stamp was updated just once, before this
    // request.
    EXPECT_EQ(raw[1].substr(raw[1].find("\r\n\r\n") + 4), "client_timestamp=" + QuorvelKit::TimeUtil::postTimeStamp);
    // Without the length check, the line above would also pass if the update had left the stamp at
    // "0".
    EXPECT_EQ(QuorvelKit::TimeUtil::postTimeStamp.size(), 17u);
    // Other tests here expect client_timestamp=0, so the shared stamp is put back.
    QuorvelKit::TimeUtil::ResetForTests();
}

TEST_F(WWWClientTest, HttpsWithTheConfiguredAuthorityOnlyAndOutcomes) {
    const auto& certs = nettest::trustedCerts();
    nettest::TestServer tls(&certs);
    tls.handle([](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/error") {
            res.status = 500;
            res.set_content("{}", "application/json");
        } else if (req.path == "/empty") {
            res.set_content("", "text/plain");
        } else {
            res.set_content(R"({"error_code":0})", "application/json");
        }
    });
    // Lives through the whole loop, as one of the cases connects to its address.
    const testsupport::ClosedPort refused;
    struct Case {
        std::string url;
        bool trustCa;
        std::string kind, text;  // text "*": any non-empty text
    };
    // A 200 with an empty body is still a success. For a 500 the text is the status line and not
    // the "{}" that the server sent.
    const Case cases[] = {
        {tls.url("/app/shop.php?action=buy"), true, "success", R"({"error_code":0})"},
        {tls.url("/empty"), true, "success", ""},
        {tls.url("/error"), true, "failed", "HTTP 500 Internal Server Error"},
        {tls.url("/app/shop.php?action=buy"), false, "failed", "*"},  // untrusted certificate
        {refused.url(), true, "failed", "*"},
        {"", true, "failed", "*"},  // no URL at all
    };
    for (const auto& c : cases) {
        // Curl is installed again for each case because the authority file is part of its options.
        // Without that file the same server and address must fail on the certificate.
        platform::curl::CurlOptions o;
        if (c.trustCa) o.caFile = certs.caFile;
        nettest::installCurl(e, o);
        Recorder rec;
        client().Execute(c.url, 10, nullptr, &rec);
        ASSERT_TRUE(nettest::runUntil(e, [&] { return !rec.calls.empty(); })) << c.url;
        // Runs one frame past the first report, so a second report would show in the count below
        // and the client has had time to remove itself.
        frames(1);
        ASSERT_EQ(rec.calls.size(), 1u);
        EXPECT_EQ(rec.calls[0].kind, c.kind) << c.url;
        // The wording of a connection or certificate error comes from the transfer layer, so the
        // test asks only that some text is given.
        if (c.text == "*") {
            EXPECT_NE(rec.calls[0].text, "") << c.url;
        } else {
            EXPECT_EQ(rec.calls[0].text, c.text) << c.url;
        }
        EXPECT_TRUE(clientGone()) << c.url;
    }
}

TEST_F(WWWClientTest, ByteRequestIsAGetWithoutBodyAndTheClientStays) {
    nettest::TestServer server;
    // The length is needed because the data starts with a NUL; without it the string would be
    // empty. The other bytes would suffer from text handling, such as a changed line ending.
    const std::string payload("\x00\x01\xff\r\n", 5);
    server.handle(
        [&](const httplib::Request&, httplib::Response& res) { res.set_content(payload, "application/octet-stream"); });
    nettest::installCurl(e);
    BytesRecorder rec;
    auto& www = client();
    www.ExecuteDL(server.url("/file.bin"), 10, &rec);
    ASSERT_TRUE(nettest::runUntil(e, [&] { return !rec.kinds.empty(); }));
    // A client that removed itself after a download would do so in this frame, which gives the
    // last check its meaning.
    frames(1);
    EXPECT_EQ(rec.kinds, std::vector<std::string>{"success"});
    EXPECT_EQ(std::string(rec.bytes.begin(), rec.bytes.end()), payload);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].body, "");
    // The common headers belong to Execute; ExecuteDL sends none of them.
    EXPECT_FALSE(reqs[0].hasHeader("terminal_type"));
    EXPECT_FALSE(clientGone());
}

TEST_F(WWWClientTest, TimesOutOnTheFrameClockAndAbortsTheTransfer) {
    nettest::SilentServer silent;
    auto& f = nettest::installWatchedCurl(e);
    // Each frame counts as a quarter of a second whatever the real time, so the 10 s limit is
    // reached after 10 / 0.25 = 40 frames and the test does not wait 10 real seconds.
    e.clock().setVirtualStep(0.25);
    Recorder rec;
    client().Execute(silent.url(), 10, nullptr, &rec);  // before frame 1: start time 0
    ASSERT_TRUE(nettest::runUntil(
        e, [&] { return !rec.calls.empty(); }, 100));
    // Frame 40 is the first at 10 s: it aborts; the watch's extra frame follows.
    EXPECT_EQ(rec.calls[0].frame, 41u);
    EXPECT_EQ(rec.calls[0].kind, "timeout");
    EXPECT_EQ(rec.calls[0].text, "Timed out");
    // The transfer itself has to be stopped, once; reporting the timeout alone would leave it
    // running against a server that stays silent.
    EXPECT_EQ(f.last()->aborts.load(), 1);
    frames(1);
    EXPECT_TRUE(clientGone());
    EXPECT_EQ(f.active(), 0u);
}

TEST_F(WWWClientTest, CompletionIsTestedBeforeTheTimeoutInTheSameFrame) {
    nettest::TestServer server;
    nettest::SilentServer silent;
    struct Case {
        std::string url;
        std::string kind;
    };
    for (const Case& c : {Case{server.url(), "success"}, Case{silent.url(), "timeout"}}) {
        auto& f = nettest::installWatchedCurl(e);
        // Set again in each pass, because the pass before left the step at 10 s. With such a small
        // step the limit stays out of reach until the jump.
        e.clock().setVirtualStep(0.001);
        Recorder rec;
        client().Execute(c.url, 10, nullptr, &rec);
        const std::uint64_t sent = e.clock().frameCount();
        // Let the transfer end (or not) between frames, then jump 10 s at once.
        nettest::pollUntil(
            f, [&] { return f.last()->inner->isDone(); }, 400);
        // In the next frame the limit has passed for both servers, and for the answering one the
        // transfer is done as well. Which test comes first decides the outcome: with the timeout
        // first, the finished answer would be lost.
        e.clock().setVirtualStep(10);
        frames(3);
        ASSERT_EQ(rec.calls.size(), 1u) << c.url;
        EXPECT_EQ(rec.calls[0].kind, c.kind);
        // Both outcomes arrive in the same frame, so the result does not come from one being
        // noticed earlier. If Execute ran at frame 0, the report has frame 2.
        EXPECT_EQ(rec.calls[0].frame, sent + 2);
        EXPECT_EQ(f.last()->aborts.load(), c.kind == "timeout" ? 1 : 0);
    }
}

TEST_F(WWWClientTest, NoTimeoutWaitsAsLongAsTheTransferTakes) {
    nettest::TestServer server;
    nettest::installCurl(e);
    e.clock().setVirtualStep(1.0);
    // Zero and negative values both mean no limit; neither may be taken as a limit that has
    // already passed.
    for (float timeout : {0.0f, -1.0f}) {
        // The hold is set again in each pass, since release() ended the one before.
        server.holdAnswers();
        Recorder rec;
        client().Execute(server.url(), timeout, nullptr, &rec);
        // Three times the 10 s limit used by the other tests, and still no report may come.
        frames(30);  // 30 s of frame clock
        EXPECT_TRUE(rec.calls.empty());
        server.release();
        ASSERT_TRUE(nettest::runUntil(e, [&] { return !rec.calls.empty(); }));
        EXPECT_EQ(rec.calls[0].kind, "success");
        EXPECT_EQ(rec.calls[0].text, "late");
        frames(1);
    }
}

TEST_F(WWWClientTest, DisposeWhileWaitingReportsATimeout) {
    nettest::TestServer server;
    server.holdAnswers();
    auto& f = nettest::installWatchedCurl(e);
    Recorder rec;
    auto& www = client();
    www.Execute(server.url(), 10, nullptr, &rec);
    // Lets the request get under way, so that Dispose meets a client that is waiting.
    frames(2);
    www.Dispose();
    // The second call must add neither a report nor an abort. Both come before the next frame,
    // while www still refers to a live component.
    www.Dispose();
    frames(3);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].kind, "timeout");
    EXPECT_EQ(f.last()->aborts.load(), 1);
    server.release();
}

TEST_F(WWWClientTest, ADestroyedClientOrCallbackReportsNothing) {
    nettest::TestServer server;
    server.holdAnswers();
    auto& f = nettest::installCurl(e);

    // The client's object goes while it waits: the transfer is dropped.
    Recorder rec;
    client().Execute(server.url("/one"), 10, nullptr, &rec);
    // Waits until the server has the request, so the client is destroyed in the middle of a
    // transfer and not before it began.
    ASSERT_TRUE(nettest::runUntil(e, [&] { return server.count() == 1; }));
    // The fixture's obj is given up here, so client() and clientGone() can't be used further down;
    // the second half makes its own objects.
    e.scene().destroy(obj);
    frames(2);
    EXPECT_EQ(f.active(), 0u);

    // The callback's component goes: the request ends, unreported.
    auto& other = e.scene().createObject("Other");
    // The callback sits on another object than the client, so destroying it leaves the client
    // alive with its request still open.
    auto& holder = e.scene().createObject("Holder");
    // Execute gets it as a plain callback pointer, yet the client must notice that the component
    // behind it is gone.
    auto& cb = holder.addComponent<RecorderComponent>();
    other.addComponent<WWWClient>().Execute(server.url("/two"), 10, nullptr, &cb);
    ASSERT_TRUE(nettest::runUntil(e, [&] { return server.count() == 2; }));
    e.scene().destroy(holder);
    frames(1);
    // The answer arrives after the callback was destroyed, which is the moment a report to a dead
    // object could happen.
    server.release();
    // The callback can't be asked any more, so the client's own removal is the sign that the
    // request came to its end.
    ASSERT_TRUE(nettest::runUntil(e, [&] { return other.getComponent<WWWClient>() == nullptr; }));
    // This is the recorder of the first half: destroying the client gave no report, not even a
    // timeout.
    EXPECT_TRUE(rec.calls.empty());
}

TEST_F(WWWClientTest, NullCallbackStillSendsAndRemovesItself) {
    nettest::TestServer server;
    nettest::installCurl(e);
    client().Execute(server.url(), 10, nullptr, nullptr);
    // With no callback there is no report to wait for; the client going away is the only sign that
    // it has finished.
    ASSERT_TRUE(nettest::runUntil(e, [&] { return clientGone(); }));
    EXPECT_EQ(server.count(), 1u);
}

TEST_F(WWWClientTest, CallerErrorsRefuseTheRequestAndReportOnce) {
    nettest::TestServer server;
    nettest::installCurl(e);
    engine::LogCapture log;
    Recorder rec;
    auto& www = client();
    EXPECT_TRUE(www.AddHeader("X-Mine", "1"));
    // A repeated name is refused and the first value stays. The refusal is also remembered: the
    // later Execute fails because of it, even if the caller ignored this result.
    EXPECT_FALSE(www.AddHeader("X-Mine", "2"));
    EXPECT_EQ(www.Headers().find("X-Mine")->second, "1");
    www.Execute(server.url(), 10, nullptr, &rec);
    // A caller may still be setting itself up when Execute returns, so even an error known at once
    // is reported in a later frame.
    EXPECT_TRUE(rec.calls.empty());  // never inside Execute
    frames(3);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].kind, "failed");
    EXPECT_EQ(rec.calls[0].text, "header added twice: X-Mine");
    // The request is dropped before it reaches the network, not sent with one of the two values.
    EXPECT_EQ(server.count(), 0u);
    EXPECT_TRUE(clientGone());

    // A common header the caller added before Execute is the same error.
    Recorder rec2;
    auto& second = client();
    second.AddHeader("terminal_type", "mine");
    // Here the clash appears inside Execute, when the client adds its own terminal_type after the
    // caller's.
    second.Execute(server.url(), 10, nullptr, &rec2);
    frames(3);
    ASSERT_EQ(rec2.calls.size(), 1u);
    EXPECT_EQ(rec2.calls[0].text, "header added twice: terminal_type");
    EXPECT_EQ(server.count(), 0u);
    EXPECT_TRUE(log.contains("header added twice"));

    // No transfer facility: a clear failure, not a crash.
    e.setTransferFactory(nullptr);
    Recorder rec3;
    // The missing factory is found when the request is made and takes the same path as the other
    // errors: one report, some frames later.
    client().Execute(server.url(), 10, nullptr, &rec3);
    frames(3);
    ASSERT_EQ(rec3.calls.size(), 1u);
    EXPECT_EQ(rec3.calls[0].text, "no HTTP transfer facility is installed");
}

TEST_F(WWWClientTest, TraceShowsTheRequestWithoutItsSecrets) {
    setSession("secret-session-key", "uid-1");
    nettest::TestServer server;
    nettest::installCurl(e);
    std::vector<std::string> lines;
    e.trace().setSink([&](const std::string& l) { lines.push_back(l); });
    Recorder rec;
    auto& www = client();
    www.AddData("signature", "SIGNATURE-BASE64");
    // An ordinary field next to a secret one, to show that masking picks by name and leaves the
    // rest readable.
    www.AddData("product_id", "gem_100");
    www.Execute(server.url("/app/shop.php?action=buy"), 10, nullptr, &rec);
    ASSERT_TRUE(nettest::runUntil(e, [&] { return !rec.calls.empty(); }));
    // Joined into one text, so a single search covers the whole trace, whichever record a secret
    // might slip into.
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    EXPECT_EQ(all.find("secret-session-key"), std::string::npos) << all;
    EXPECT_EQ(all.find("SIGNATURE-BASE64"), std::string::npos) << all;
    EXPECT_NE(all.find(R"("event":"http_request")"), std::string::npos) << all;
    // A masked value keeps its length: "secret-session-key" has 18 characters.
    EXPECT_NE(all.find(R"("session_id":"<18 bytes>")"), std::string::npos) << all;
    EXPECT_NE(all.find(R"({"name":"product_id","value":"gem_100"})"), std::string::npos) << all;
    EXPECT_NE(all.find(R"("event":"http_result")"), std::string::npos) << all;
    EXPECT_NE(all.find(R"("outcome":"success")"), std::string::npos) << all;
}

namespace {

// A failed transfer that brought a body: its record shows the first bytes of
// what the server sent, with secrets masked.
TEST_F(WWWClientTest, TheTraceOfAFailedTransferShowsWhatTheServerAnswered) {
    nettest::TestServer server;
    server.handle([](const httplib::Request&, httplib::Response& res) {
        res.status = 503;
        res.set_content(R"({"message":"maintenance","payload":"PAYLOAD-IN-CLEAR"})", "application/json");
    });
    nettest::installCurl(e);
    std::vector<std::string> lines;
    e.trace().setSink([&](const std::string& l) { lines.push_back(l); });
    Recorder rec;
    client().Execute(server.url("/app/shop.php?action=buy"), 10, nullptr, &rec);
    ASSERT_TRUE(nettest::runUntil(e, [&] { return !rec.calls.empty(); }));
    // Stays empty if no result record was written, and then the first check below fails instead of
    // the test passing unnoticed.
    std::string result;
    for (const auto& l : lines)
        if (l.find(R"("event":"http_result")") != std::string::npos) result = l;
    EXPECT_NE(result.find(R"("outcome":"failed")"), std::string::npos) << result;
    // The answer is JSON inside a JSON string, so its quotes are escaped. The message stays
    // readable, while the 16 characters of the payload are replaced by their count.
    EXPECT_NE(result.find(R"("answer":"{\"message\":\"maintenance\",\"payload\":\"<16 bytes>\"}")"), std::string::npos)
        << result;
    EXPECT_EQ(result.find("PAYLOAD-IN-CLEAR"), std::string::npos) << result;
}

}  // namespace
