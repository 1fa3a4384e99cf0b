// The frame loop's own steps: events posted between frames and late hooks.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/Engine.h"
#include "engine/HeadlessHost.h"

namespace {

using engine::Engine;

TEST(Events, PostedEventsArriveBetweenFramesOneAtATimeInOrder) {
    Engine e;
    std::vector<int> got;
    e.post([&] {
        got.push_back(1);
        // Queued while delivering: waits for the next delivery.
        e.post([&] { got.push_back(3); });
    });
    e.post([&] { got.push_back(2); });
    EXPECT_TRUE(got.empty());
    e.runFrame();
    EXPECT_EQ(got, (std::vector<int>{1, 2}));
    e.runFrame();
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
}

TEST(Events, PostIsSafeFromOtherThreads) {
    Engine e;
    int got = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) e.post([&] { ++got; });
        });
    }
    for (auto& t : threads) t.join();
    e.runFrame();
    EXPECT_EQ(got, 4000);
}

TEST(LateHooks, AHookThatRemovesItselfDoesNotSkipTheNextOne) {
    engine::Engine e;
    std::vector<std::string> ran;
    int once = 0;
    once = e.addLateHook([&] {
        ran.push_back("once");
        e.removeLateHook(once);
    });
    e.addLateHook([&] { ran.push_back("every"); });
    e.runFrame();
    e.runFrame();
    EXPECT_EQ(ran, (std::vector<std::string>{"once", "every", "every"}));
}

}  // namespace

namespace {

// Records how the host spends its time between frames.
struct WaitRecorder : engine::TransferFactory {
    std::unique_ptr<engine::Transfer> start(engine::TransferRequest) override { return nullptr; }
    void poll() override { ++polls; }
    std::size_t active() const override { return 0; }
    bool waitAndAdvance(double seconds) override {
        waits.push_back(seconds);
        return inFlight;
    }
    bool inFlight = true;
    int polls = 0;
    std::vector<double> waits;
};

}  // namespace

TEST(HeadlessHostPacing, RealPacingHandsTheWaitBetweenFramesToTheTransfers) {
    for (bool inFlight : {true, false}) {
        SCOPED_TRACE(inFlight ? "transfers in flight" : "nothing in flight");
        engine::Engine e;
        auto recorder = std::make_unique<WaitRecorder>();
        WaitRecorder& r = *recorder;
        r.inFlight = inFlight;
        e.setTransferFactory(std::move(recorder));
        engine::HeadlessHost host(e);
        host.runFrames(3, engine::Pacing::Real);
        EXPECT_EQ(r.polls, 3);  // still once per frame
        ASSERT_FALSE(r.waits.empty());
        for (double w : r.waits) {
            EXPECT_GT(w, 0.0);
            EXPECT_LE(w, e.clock().framePeriod());
        }
        // With nothing in flight the host sleeps itself after one question
        // per gap; with transfers it keeps waiting on them until the frame.
        if (!inFlight) {
            EXPECT_LE(r.waits.size(), 2u);
        }
    }
    // Virtual pacing never waits.
    engine::Engine e;
    auto recorder = std::make_unique<WaitRecorder>();
    WaitRecorder& r = *recorder;
    e.setTransferFactory(std::move(recorder));
    engine::HeadlessHost(e).runFrames(3, engine::Pacing::Virtual);
    EXPECT_TRUE(r.waits.empty());
}
