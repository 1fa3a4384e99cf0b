// The thread-driven HTTP client: reports on its worker thread, adds nothing
// of its own, times out by counting frame periods, and releases and reports
// exactly once when Dispose races its own timeout.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "support/HttpTestSupport.h"
#include "net/WWWThreadClient.h"

using WWWKit::WWWThreadClient;

namespace {

// Filled on the worker thread and read on the main thread. The counter is raised last, after the
// entry is stored, so a test that sees count reach 1 will find the call already there.
struct ThreadRecorder : WWWKit::WWWCallback {
    std::mutex m;
    std::vector<std::pair<std::string, std::string>> calls;
    std::thread::id thread;
    std::atomic<int> count{0};
    void add(const char* kind, const std::string& text) {
        std::lock_guard lock(m);
        calls.emplace_back(kind, text);
        thread = std::this_thread::get_id();
        ++count;
    }
    void OnSuccess(const std::string& r) override { add("success", r); }
    void OnFailed(const std::string& r) override { add("failed", r); }
    void OnTimeout(const std::string& r) override { add("timeout", r); }
};

struct WWWThreadClientTest : ::testing::Test {
    engine::Engine e;
};

}  // namespace

TEST_F(WWWThreadClientTest, SendsOnlyTheCallersDataAndReportsOnTheWorker) {
    nettest::TestServer server;
    server.handle([](const httplib::Request&, httplib::Response& res) { res.set_content("done", "text/plain"); });
    nettest::installCurl(e);
    ThreadRecorder rec;
    WWWThreadClient client;
    client.AddHeader("X-Mine", "1");
    client.AddData("a", "1 2");
    const engine::StringMap params{{"b", "x"}};
    client.Execute(server.url("/t"), 10, &params, &rec);
    // The main thread keeps running frames; the transfer advances there.
    ASSERT_TRUE(nettest::runUntil(e, [&] { return rec.count.load() == 1; }));
    {
        std::lock_guard lock(rec.m);
        EXPECT_EQ(rec.calls[0], (std::pair<std::string, std::string>("success", "done")));
        // The thread id recorded in the callback differs from the test's own, which proves that
        // the report did not come from the frame loop.
        EXPECT_NE(rec.thread, std::this_thread::get_id());
    }
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/t");
    // Data added to the client comes before the parameters of Execute, and there is no timestamp
    // between them as there is with WWWClient.
    EXPECT_EQ(reqs[0].body, "a=1%202&b=x");
    EXPECT_EQ(reqs[0].header("X-Mine"), "1");
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(reqs[0].hasHeader("terminal_type"));
    EXPECT_EQ(reqs[0].body.find("client_timestamp"), std::string::npos);
}

TEST_F(WWWThreadClientTest, FailuresAndANullCallback) {
    nettest::installCurl(e);
    {
        ThreadRecorder rec;
        WWWThreadClient client;
        // Gives a URL on which nothing listens, so the connection itself fails.
        const testsupport::ClosedPort refused;
        client.Execute(refused.url(), 10, nullptr, &rec);  // no fields: a GET
        ASSERT_TRUE(nettest::runUntil(e, [&] { return rec.count.load() == 1; }));
        std::lock_guard lock(rec.m);
        EXPECT_EQ(rec.calls[0].first, "failed");
        EXPECT_NE(rec.calls[0].second, "");
    }
    {
        ThreadRecorder rec;
        WWWThreadClient client;
        client.AddHeader("X", "1");
        client.AddHeader("X", "2");
        // The repeated header is reported instead of a connection error, so the request is refused
        // before the address matters.
        client.Execute("http://127.0.0.1:1/", 10, nullptr, &rec);
        ASSERT_TRUE(nettest::runUntil(e, [&] { return rec.count.load() == 1; }));
        std::lock_guard lock(rec.m);
        EXPECT_EQ(rec.calls[0], (std::pair<std::string, std::string>("failed", "header added twice: X")));
    }
    {
        nettest::TestServer server;
        WWWThreadClient client;
        client.Execute(server.url(), 10, nullptr, nullptr);
        // Without a callback there is no report to wait for. The request must have arrived, and
        // the worker must have stopped watching it.
        ASSERT_TRUE(nettest::runUntil(e, [&] { return server.count() == 1 && !client.Working(); }));
    }
}

TEST_F(WWWThreadClientTest, TimeoutCountsFramePeriods) {
    nettest::SilentServer silent;
    auto& f = nettest::installWatchedCurl(e);
    e.clock().setTargetFrameRate(64);  // a period of exactly 1/64 s
    struct Case {
        float timeout;
        int sleeps;  // passes of the watch, plus its one extra period
    };
    // Periods are counted, not measured: 10 s at 64 a second is 640 passes and the extra one makes
    // 641, while 0.5 s gives 32 and 33. 1/64 is exact in binary, so the sum meets the limit
    // without rounding.
    for (const Case c : {Case{10.0f, 641}, Case{0.5f, 33}}) {
        ThreadRecorder rec;
        std::atomic<int> sleeps{0};
        std::atomic<double> period{0};
        WWWThreadClient client;
        // Replaces the real sleep with a counter, so 10 s of periods pass in moments. The function
        // refers to locals declared before the client, which therefore outlive it and its worker.
        client.SetSleeper([&](double s) {
            period = s;
            ++sleeps;
        });
        client.Execute(silent.url(), c.timeout, nullptr, &rec);
        // Plain sleeping instead of frames: the worker has to reach its timeout without the main
        // thread running the engine. The loop gives up after at least 2 s.
        for (int i = 0; i < 20000 && rec.count.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        ASSERT_EQ(rec.count.load(), 1);
        EXPECT_EQ(rec.calls[0], (std::pair<std::string, std::string>("timeout", "Timed out")));
        EXPECT_EQ(sleeps.load(), c.sleeps);
        EXPECT_EQ(period.load(), 1.0 / 64);
        EXPECT_EQ(f.last()->aborts.load(), 1);
    }
}

TEST_F(WWWThreadClientTest, DisposeRacingTheTimeoutReleasesAndReportsOnce) {
    nettest::SilentServer silent;
    auto& f = nettest::installWatchedCurl(e);
    e.clock().setTargetFrameRate(1000);
    // The remainders by 8 and by 5 combine into 40 different timings, so 300 rounds run each of
    // them at least seven times.
    for (int round = 0; round < 300; ++round) {
        // Declared outside the inner block, so that it is still alive while the client's
        // destructor waits for the worker that reports to it.
        ThreadRecorder rec;
        {
            WWWThreadClient client;
            // The worker times out after `round % 8` passes while the main
            // thread disposes at about the same moment.
            client.SetSleeper([](double) { std::this_thread::yield(); });
            // Limits run from 0.5 ms to 7.5 ms with a period of 1 ms. The half period keeps them
            // away from whole multiples, where rounding could shift the result by one pass.
            client.Execute(silent.url(), static_cast<float>((round % 8) * 0.001 + 0.0005), nullptr, &rec);
            for (int spin = 0; spin < round % 5; ++spin) std::this_thread::yield();
            client.Dispose();
            client.Dispose();
        }  // waits for the worker
        // Whichever thread gets there first, the outcome is the same: one report, of kind
        // "timeout", and one abort.
        ASSERT_EQ(rec.count.load(), 1) << "round " << round;
        EXPECT_EQ(rec.calls[0].first, "timeout");
        ASSERT_EQ(f.last()->aborts.load(), 1) << "round " << round;
    }
    EXPECT_EQ(f.startedCount(), 300u);
}

TEST_F(WWWThreadClientTest, ASecondRequestWhileWatchingIsIgnored) {
    nettest::TestServer server;
    server.holdAnswers();
    nettest::installCurl(e);
    engine::LogCapture log;
    ThreadRecorder first, second;
    WWWThreadClient client;
    // Without a timeout the worker keeps watching until the server is released, so the second call
    // is sure to meet a busy client.
    client.Execute(server.url("/first"), 0, nullptr, &first);
    ASSERT_TRUE(nettest::runUntil(e, [&] { return server.count() == 1; }));
    client.Execute(server.url("/second"), 0, nullptr, &second);
    EXPECT_TRUE(log.contains("still being watched"));
    server.release();
    ASSERT_TRUE(nettest::runUntil(e, [&] { return first.count.load() == 1; }));
    EXPECT_EQ(first.calls[0], (std::pair<std::string, std::string>("success", "late")));
    // The ignored request is logged but not reported to its callback, not even as a failure. A
    // caller waiting for that report would wait forever.
    EXPECT_EQ(second.count.load(), 0);
    EXPECT_EQ(server.count(), 1u);
}

TEST_F(WWWThreadClientTest, DestroyingTheObjectEndsAWaitingWorker) {
    nettest::TestServer server;
    server.holdAnswers();
    nettest::installCurl(e);
    ThreadRecorder rec;
    {
        WWWThreadClient client;
        client.Execute(server.url(), 0, nullptr, &rec);  // no timeout
        ASSERT_TRUE(nettest::runUntil(e, [&] { return server.count() == 1; }));
    }  // Dispose, then the worker is awaited
    // Read without any waiting, which works because the destructor returns only after the worker
    // has finished. With no timeout set, the report can come only from the disposal.
    EXPECT_EQ(rec.count.load(), 1);
    EXPECT_EQ(rec.calls[0].first, "timeout");
    server.release();
}
