// The clocks, and the headless host that drives frames by them.
#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "engine/HeadlessHost.h"

namespace {

using engine::Engine;

// Starts with a step of 0.25, which is exact in binary. The second frame, at scale 0, adds nothing
// to time() but takes real time to 0.5. advanceVirtual(90) then moves real time to 90.5 without
// counting a frame.
TEST(Clock, VirtualFramesAdvanceByTheFixedStepAndTimeScale) {
    Engine e;
    e.clock().setVirtualStep(0.25);
    e.runFrame();
    EXPECT_FLOAT_EQ(e.clock().time(), 0.25f);
    EXPECT_FLOAT_EQ(e.clock().deltaTime(), 0.25f);
    e.clock().setTimeScale(0);
    e.runFrame();
    EXPECT_FLOAT_EQ(e.clock().time(), 0.25f) << "time scale 0 stops the frame clock";
    EXPECT_FLOAT_EQ(e.clock().deltaTime(), 0.0f);
    EXPECT_FLOAT_EQ(e.clock().unscaledDeltaTime(), 0.25f);
    EXPECT_FLOAT_EQ(e.clock().realtimeSinceStartup(), 0.5f) << "real time runs on";
    e.clock().advanceVirtual(90);
    EXPECT_FLOAT_EQ(e.clock().realtimeSinceStartup(), 90.5f);
    EXPECT_EQ(e.clock().frameCount(), 2u);
}

TEST(Clock, VirtualStepDefaultsToTheTargetFramePeriod) {
    Engine e;
    EXPECT_DOUBLE_EQ(e.clock().virtualStep(), 1.0 / 60);
    e.clock().setTargetFrameRate(30);
    EXPECT_DOUBLE_EQ(e.clock().virtualStep(), 1.0 / 30);
}

TEST(HeadlessHost, RealPacingFollowsTheTargetFrameRateAndCanStop) {
    Engine e;
    e.clock().setTargetFrameRate(100);
    engine::HeadlessHost host(e);
    host.runFor(0.2, engine::Pacing::Real);
    // Paced at 100 frames per second; a loaded machine may run fewer, never many more.
    EXPECT_GE(e.clock().frameCount(), 1u);
    // 0.2 s at 100 frames per second is 20 frames; the limit leaves room for two more at the
    // edges.
    EXPECT_LE(e.clock().frameCount(), 22u);
    EXPECT_GE(e.clock().realtimeSinceStartup(), 0.2f);
    // The stop comes before the run, and virtual pacing would not wait, so about 20 frames plus an
    // unwanted ten would pass the limit.
    host.requestStop();
    host.runFrames(10, engine::Pacing::Virtual);
    EXPECT_LE(e.clock().frameCount(), 22u);
}

}  // namespace
