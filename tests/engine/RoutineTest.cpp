// Frame-driven routines.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Engine.h"

namespace {

using engine::Engine;
using engine::NextFrame;
using engine::Routine;

// Coroutines on a component write what they do, and in which frame, to log, and the tests compare
// that list in full while stepping the engine by hand. startRoutine runs a routine at once up to
// its first wait, so entries made before any runFrame carry frame 0. After that, each runFrame
// resumes the waiting routines, until they finish, throw, are stopped or lose their component.
class Runner : public engine::Component {
public:
    std::vector<std::string> log;

    Routine Frames(int n, std::string tag) {
        for (int i = 0; i < n; ++i) {
            log.push_back(tag + std::to_string(i) + "@" +
                          std::to_string(engine::Engine::current().clock().frameCount()));
            // Suspends here until the next frame, so the loop's end is reached one frame after the
            // last numbered entry: with n = 2, entries in frames 0 and 1, and "done" in frame 2.
            co_await NextFrame();
        }
        log.push_back(tag + " done@" + std::to_string(engine::Engine::current().clock().frameCount()));
    }
    Routine NoWait() {
        log.push_back("nowait");
        co_return;
    }
    Routine Parent() {
        log.push_back("parent start");
        co_await NoWait();  // ends without spending a frame
        log.push_back("after nowait@" + std::to_string(engine::Engine::current().clock().frameCount()));
        co_await Frames(2, "c");
        log.push_back("parent end@" + std::to_string(engine::Engine::current().clock().frameCount()));
    }
    Routine Throws() {
        co_await NextFrame();
        throw std::runtime_error("boom");
    }
    Routine Catches() {
        try {
            // An exception that leaves the child comes out of this co_await, so an ordinary try
            // block around it works even though the throw happens a frame later.
            co_await Throws();
        } catch (const std::exception& e) {
            log.push_back(std::string("caught ") + e.what());
        }
    }
    Routine Forever() {
        // Has no end of its own; it goes on until it is stopped or its component is destroyed.
        for (;;) {
            ++ticks;
            co_await NextFrame();
        }
    }
    int ticks = 0;
};

TEST(Routines, RunToFirstWaitAtStartThenOncePerFrame) {
    Engine e;
    auto& r = e.scene().createObject("R").addComponent<Runner>();
    auto id = r.startRoutine(r.Frames(2, "a"));
    EXPECT_TRUE(id);
    EXPECT_EQ(r.log, (std::vector<std::string>{"a0@0"}));
    e.runFrame();
    e.runFrame();
    e.runFrame();
    // The third frame adds nothing, as the routine already ended in frame 2.
    EXPECT_EQ(r.log, (std::vector<std::string>{"a0@0", "a1@1", "a done@2"}));
    EXPECT_FALSE(e.routines().running(id));
    EXPECT_EQ(e.routines().count(), 0u);
}

TEST(Routines, AwaitedChildRunsInlineAndParentContinuesInTheFrameTheChildEnds) {
    Engine e;
    auto& r = e.scene().createObject("R").addComponent<Runner>();
    r.startRoutine(r.Parent());
    for (int i = 0; i < 3; ++i) e.runFrame();
    EXPECT_EQ(r.log, (std::vector<std::string>{"parent start", "nowait", "after nowait@0", "c0@0", "c1@1", "c done@2",
                                               "parent end@2"}));
}

TEST(Routines, ARoutineThatNeverWaitsEndsAtStart) {
    Engine e;
    auto& r = e.scene().createObject("R").addComponent<Runner>();
    // A routine that is over before startRoutine returns has nothing left to stop, so the id it
    // gives back tests false.
    EXPECT_FALSE(r.startRoutine(r.NoWait()));
    EXPECT_EQ(e.routines().count(), 0u);
}

TEST(Routines, StopWithTheirComponentAndOnRequest) {
    Engine e;
    auto& obj = e.scene().createObject("R");
    auto& r = obj.addComponent<Runner>();
    auto id = r.startRoutine(r.Forever());
    e.runFrame();
    // One tick comes from startRoutine itself, which runs to the first wait, and one from the
    // frame.
    EXPECT_EQ(r.ticks, 2);
    r.stopRoutine(id);
    e.runFrame();
    EXPECT_EQ(r.ticks, 2);

    r.startRoutine(r.Forever());
    e.scene().destroy(obj);
    e.runFrame();  // the routine still resumes in this frame; the object goes at its end
    EXPECT_EQ(e.routines().count(), 0u);
}

TEST(Routines, ExceptionsReachTheAwaitingParentOrTheLog) {
    Engine e;
    e.log().setStderr(false);
    engine::LogCapture cap;
    auto& r = e.scene().createObject("R").addComponent<Runner>();
    r.startRoutine(r.Catches());
    r.startRoutine(r.Throws());
    e.runFrame();
    EXPECT_EQ(r.log, (std::vector<std::string>{"caught boom"}));
    // Both routines threw "boom", but Catches handled its own, so the single logged error belongs
    // to the routine that had no parent to catch it.
    ASSERT_EQ(cap.errors().size(), 1u);
    EXPECT_NE(cap.errors()[0].find("boom"), std::string::npos);
    EXPECT_EQ(e.routines().count(), 0u);
}

}  // namespace
