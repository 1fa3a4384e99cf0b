// The frame loop's own steps: events posted between frames and late hooks.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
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

namespace {

// A component whose frames can be told what to do.
class Busybody : public engine::Component {
public:
    bool wantFrames = false;
    int updates = 0;
    engine::Routine Wait(int frames) {
        for (int i = 0; i < frames; ++i) co_await engine::NextFrame();
    }
    using engine::Component::startRoutine;

protected:
    void Update() override {
        ++updates;
        if (wantFrames) engine::Engine::current().wantFrames();
    }
};

struct Running : engine::TransferFactory {
    std::unique_ptr<engine::Transfer> start(engine::TransferRequest) override { return nullptr; }
    void poll() override {}
    std::size_t active() const override { return count; }
    std::size_t count = 0;
};

}  // namespace

// What a frame did that the frames after it could act on: a host may slow
// its frames down only while nothing of it happens.
TEST(QuietFrames, EachKindOfGoingOnKeepsTheFramesAndQuietComesBackAfter) {
    engine::Engine e;
    engine::SceneObject& obj = e.scene().createObject("Busybody");
    Busybody& busy = obj.addComponent<Busybody>();
    auto transfers = std::make_unique<Running>();
    Running& running = *transfers;
    e.setTransferFactory(std::move(transfers));
    e.runFrame();  // the component starts
    EXPECT_FALSE(e.takeQuiet());
    e.runFrame();
    EXPECT_TRUE(e.takeQuiet()) << "a frame that did nothing";

    struct Case {
        const char* what;
        std::function<void()> begin, end;
    };
    bool drawing = false;
    e.addLateHook([&] {
        if (!drawing) return;
        e.overlay().beginArea({0, 0, 100, 100});
        e.overlay().label("fps", {1, 1, 1, 1});
        e.overlay().endArea();
    });
    const Case cases[] = {
        {"an event delivered", [&] { e.post([] {}); }, [] {}},
        {"a component added", [&] { e.scene().createObject("New").addComponent<Busybody>(); }, [] {}},
        {"an object destroyed", [&] { e.scene().destroy(*e.scene().find("New")); }, [] {}},
        {"a routine waiting on frames", [&] { busy.startRoutine(busy.Wait(3)); }, [] {}},
        {"a key held", [&] { e.input().setKey(engine::Key::Escape, true); },
         [&] { e.input().setKey(engine::Key::Escape, false); }},
        {"a component asking for frames", [&] { busy.wantFrames = true; }, [&] { busy.wantFrames = false; }},
        {"an overlay drawn", [&] { drawing = true; }, [&] { drawing = false; }},
        {"a transfer running", [&] { running.count = 1; }, [&] { running.count = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.begin();
        e.runFrame();
        EXPECT_FALSE(e.takeQuiet());
        // Whatever lasts keeps the frames going until it ends.
        for (int i = 0; i < 5; ++i) e.runFrame();
        c.end();
        e.runFrame();
        (void)e.takeQuiet();
        e.runFrame();
        EXPECT_TRUE(e.takeQuiet());
    }
    // An event delivered between frames counts for the next question.
    e.post([] {});
    e.dispatchEvents();
    e.runFrame();
    EXPECT_FALSE(e.takeQuiet());
}
