// The frame loop's own steps: events posted between frames and late hooks.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/Engine.h"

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
