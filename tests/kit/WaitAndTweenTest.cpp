// Real-time waits and tweened moves and scales of QuorvelSceneObject.
#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "engine/Engine.h"
#include "kit/QuorvelSceneObject.h"

namespace {

using engine::EaseType;
using engine::Vec3;

// Opens the move and scale calls to the tests and adds a routine that records when a real-time
// wait ends.
class Mover : public QuorvelKit::QuorvelSceneObject {
public:
    using QuorvelSceneObject::AddMoveTo;
    using QuorvelSceneObject::AddMoveToIgnoreTimeScale;
    using QuorvelSceneObject::SetMoveTo;
    using QuorvelSceneObject::SetScaleTo;
    using QuorvelSceneObject::SetScaleToIgnoreTimeScale;

    bool waited = false;
    std::uint64_t waitedAtFrame = 0;
    engine::Routine WaitThenMark(float seconds) {
        // If the wait is over at once, the routine goes on without suspending and the marks are
        // set before startRoutine returns.
        co_await WaitForSecondsIgnoreTimeScale(seconds);
        waited = true;
        waitedAtFrame = engine::Engine::current().clock().frameCount();
    }
};

void expectNear(const Vec3& a, const Vec3& b) {
    EXPECT_NEAR(a.x, b.x, 1e-4f);
    EXPECT_NEAR(a.y, b.y, 1e-4f);
    EXPECT_NEAR(a.z, b.z, 1e-4f);
}

struct WaitAndTweenTest : ::testing::Test {
    engine::Engine e;
    Mover& mover = e.scene().createObject("Mover").addComponent<Mover>();
    engine::SceneObject& box = e.scene().createObject("Box");
    void frames(int n) {
        for (int i = 0; i < n; ++i) e.runFrame();
    }
};

}  // namespace

TEST_F(WaitAndTweenTest, WaitOfZeroOrLessEndsWithoutAFrame) {
    for (float seconds : {0.0f, -1.0f}) {
        // Both rounds share one mover, so the mark of the first must be cleared or the second
        // would pass without waiting.
        mover.waited = false;
        mover.startRoutine(mover.WaitThenMark(seconds));
        EXPECT_TRUE(mover.waited) << seconds;
        // No frame has been run here, so the count read after the wait is still 0.
        EXPECT_EQ(mover.waitedAtFrame, 0u);
    }
}

TEST_F(WaitAndTweenTest, WaitRunsOnRealTimeWhileTheGameClockIsStopped) {
    e.clock().setTimeScale(0);
    // One second is ten steps of 0.1. Nine frames reach about 0.9, which is too early, and since
    // 0.1 has no exact binary form the sum may fall just short at the tenth, so the eleventh frame
    // is accepted too.
    e.clock().setVirtualStep(0.1);
    mover.startRoutine(mover.WaitThenMark(1.0f));
    frames(9);
    EXPECT_FALSE(mover.waited);
    frames(2);
    EXPECT_TRUE(mover.waited);
    EXPECT_GE(mover.waitedAtFrame, 10u);
    EXPECT_LE(mover.waitedAtFrame, 11u);
    EXPECT_EQ(e.clock().time(), 0.0f);
}

TEST_F(WaitAndTweenTest, AddMoveToGoesByTheOffsetFromTheCallAndKeepsZ) {
    e.clock().setVirtualStep(0.25);
    box.transform().setLocalPosition({3, 4, 7});
    // The target is fixed at the call: x = 3 + 10 = 13 and y = 4 + 0. Two frames of 0.25 are half
    // the time, which puts x at 3 + 5 = 8.
    mover.AddMoveTo(box, 10, 0, 1.0f, EaseType::linear);
    frames(2);
    expectNear(box.transform().localPosition(), {8, 4, 7});
    // Changes of z during the tween stay: the move has no z.
    box.transform().setLocalPosition({8, 4, 9});
    frames(2);
    EXPECT_EQ(box.transform().localPosition(), Vec3(13, 4, 9));
    frames(2);
    // The runner component is gone once its tween has ended, and further frames leave the box
    // where it arrived.
    EXPECT_EQ(box.getComponent<engine::TweenRunner>(), nullptr);
    EXPECT_EQ(box.transform().localPosition(), Vec3(13, 4, 9));
}

TEST_F(WaitAndTweenTest, IgnoreTimeScaleTweensRunWhileTheGameClockIsStopped) {
    e.clock().setVirtualStep(0.25);
    e.clock().setTimeScale(0);
    engine::SceneObject& other = e.scene().createObject("Other");
    // This move follows the game clock and serves as the contrast: it must not leave the origin
    // while the two tweens on the other object finish.
    mover.AddMoveTo(box, 10, 10, 1.0f, EaseType::linear);
    mover.AddMoveToIgnoreTimeScale(other, 10, 10, 1.0f, EaseType::linear);
    mover.SetScaleToIgnoreTimeScale(other, 2, 3, 4, 0.5f, EaseType::linear);
    frames(4);
    EXPECT_EQ(box.transform().localPosition(), Vec3(0, 0, 0));
    EXPECT_EQ(other.transform().localPosition(), Vec3(10, 10, 0));
    EXPECT_EQ(other.transform().localScale(), Vec3(2, 3, 4));
}

TEST_F(WaitAndTweenTest, EaseTypePassesThroughAndANewMoveReplacesTheRunningOne) {
    e.clock().setVirtualStep(0.5);
    // The scale and the move run on the box side by side. The second move replaces the first one
    // alone, so the scale still reaches 5 on the second frame.
    mover.SetScaleTo(box, 5, 5, 5, 1.0f, EaseType::quadraticIn);
    mover.SetMoveTo(box, 100, 0, 1.0f, EaseType::linear);
    e.runFrame();
    // Half the time on a quadratic-in curve: a quarter of the way from 1 to 5.
    expectNear(box.transform().localScale(), {2, 2, 2});
    mover.SetMoveTo(box, -100, 0, 1.0f, EaseType::linear);  // from x = 50, back to -100
    e.runFrame();
    // Half of the way from 50 to -100 is 50 - 75 = -25, so the new move starts from where the old
    // one had brought the box.
    expectNear(box.transform().localPosition(), {-25, 0, 0});
    e.runFrame();
    EXPECT_EQ(box.transform().localPosition(), Vec3(-100, 0, 0));
    EXPECT_EQ(box.transform().localScale(), Vec3(5, 5, 5));
}

TEST_F(WaitAndTweenTest, NoTimeReachesTheTargetAtTheFirstFrame) {
    // NaN is false in every ordered comparison, so a check like time <= 0 does not catch it; it
    // has to end at the target as well.
    for (float time : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(time);
        // Without this reset the later rounds would start at the target and prove nothing.
        box.transform().setLocalPosition({0, 0, 0});
        mover.SetMoveTo(box, 5, 6, time, EaseType::linear);
        e.runFrame();
        EXPECT_EQ(box.transform().localPosition(), Vec3(5, 6, 0));
    }
}

TEST_F(WaitAndTweenTest, ParameterTablesInTheirOrder) {
    std::vector<nlohmann::ordered_json> events;
    e.trace().setSink([&](const std::string& line) {
        // The ordered JSON type keeps the keys as they were written, which lets the dumps below
        // check their order too.
        auto j = nlohmann::ordered_json::parse(line);
        if (j["event"] == "tween") events.push_back(j);
    });
    box.transform().setLocalPosition({1, 2, 3});
    mover.AddMoveToIgnoreTimeScale(box, 1, 1, 0.5f, EaseType::backOut);
    mover.SetScaleTo(box, 1, 2, 3, 2.0f, EaseType::linear);
    // Both events are there although no frame has run: they are traced when the tween is
    // requested.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["kind"], "move-to");
    // x and y hold the target, 1 + 1 = 2 and 2 + 1 = 3, not the offset that was passed in. The
    // scale table below has neither islocal nor ignoretimescale.
    EXPECT_EQ(events[0]["args"].dump(),
              R"({"x":2.0,"y":3.0,"easetype":"backOut","time":0.5,"islocal":true,"ignoretimescale":true})");
    EXPECT_EQ(events[1]["kind"], "scale-to");
    EXPECT_EQ(events[1]["args"].dump(), R"({"x":1.0,"y":2.0,"z":3.0,"easetype":"linear","time":2.0})");
}
