// The frame-rate window, the memory figures and the overlay drawing.
#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "kit/StatusMonitor.h"

using QuorvelKit::StatusMonitor;

namespace {

struct StatusMonitorTest : ::testing::Test {
    engine::Engine e;
    StatusMonitor& add(double frameStep) {
        // The step is the time one runFrame adds to the clock, so a test picks its frame rate
        // here: 0.25 means four frames a second.
        e.clock().setVirtualStep(frameStep);
        return e.scene().createObject("Monitor").addComponent<StatusMonitor>();
    }
};

}  // namespace

TEST_F(StatusMonitorTest, FrameRateCountsFramesOfEachFullSecondAndDropsTheRest) {
    struct Case {
        double step;
        int framesToFirstRate;
    };
    // Four steps of 0.25 fill the second exactly. With 0.3, three frames give 0.9 and the fourth
    // 1.2, and the rate is still the count, 4, not 4 / 1.2 = 3.33.
    for (const Case c : {Case{0.25, 4}, Case{0.3, 4}}) {
        SCOPED_TRACE(c.step);
        // A new engine for each case starts the clock and the counters from zero.
        engine::Engine fresh;
        fresh.clock().setVirtualStep(c.step);
        StatusMonitor& m = fresh.scene().createObject("Monitor").addComponent<StatusMonitor>();
        EXPECT_EQ(m.FrameRate, 0.0f);
        for (int i = 1; i < c.framesToFirstRate; ++i) fresh.runFrame();
        EXPECT_EQ(m.FrameRate, 0.0f);
        fresh.runFrame();
        EXPECT_EQ(m.FrameRate, 4.0f);
        // The window starts again from nothing: 0.2 s of the 1.2 s are not carried over.
        EXPECT_EQ(m.FrameCount, 0);
        EXPECT_EQ(m.FrameTime, 0.0f);
    }
}

TEST_F(StatusMonitorTest, StoppedGameClockFreezesTheRateShown) {
    StatusMonitor& m = add(0.25);
    for (int i = 0; i < 4; ++i) e.runFrame();
    ASSERT_EQ(m.FrameRate, 4.0f);
    e.clock().setTimeScale(0);
    // Twenty frames are five seconds of steps, yet the window gains nothing because it adds up
    // scaled time, which stands still at scale 0.
    for (int i = 0; i < 20; ++i) e.runFrame();
    EXPECT_EQ(m.FrameRate, 4.0f);
    EXPECT_EQ(m.FrameTime, 0.0f);
}

TEST_F(StatusMonitorTest, MemoryFiguresAndText) {
    e.app().graphicsMemorySize = 2048;
    StatusMonitor& m = add(0.25);
    EXPECT_EQ(m.MaxMemory, 2048.0f);
    // The divisor is 1048576, so three of them and a half give 3.5.
    EXPECT_EQ(StatusMonitor::ToMegabytes(3 * 1048576 + 524288), 3.5f);
    // The largest 32-bit value lies one byte short of 4096 MB, hence a tolerance instead of
    // equality.
    EXPECT_NEAR(StatusMonitor::ToMegabytes(0xFFFFFFFFu), 4096.0f, 1e-3f);

    m.UseMemory = 12.3456f;
    m.FrameRate = 59;
    // Memory is shown with three decimals, rounded from 12.3456 to 12.346, and the rate with one.
    // The closing line break opens an empty fourth line, which counts in the label's height.
    EXPECT_EQ(m.OverlayText(), "Memory : 12.346 (MB)\nMaxMemory : 2048.000 (MB)\nUpdateFps : 59.0\n");
}

TEST_F(StatusMonitorTest, DrawsACyanLabelCentredInItsArea) {
    e.app().screen = {1080, 1920};
    StatusMonitor& m = add(0.25);
    e.runFrame();
    ASSERT_EQ(e.overlay().labels().size(), 1u);
    const engine::OverlayLabel& l = e.overlay().labels()[0];
    EXPECT_EQ(l.text, m.OverlayText());
    EXPECT_EQ(l.color, (engine::Color{0, 1, 1, 1}));
    // Area from (15, 1920 / 2 - 30) as large as the screen; four lines of text centred in it.
    const float h = 4 * engine::Overlay::kDefaultLineHeight;
    // With h = 72 the top edge is 930 + (1920 - 72) / 2 = 1854, the y expected in the snapshot
    // below.
    EXPECT_EQ(l.rect, (engine::Rect{15, 930 + (1920 - h) / 2, 1080, h}));
    // rfind with start 0 can match only at the beginning, so a result of 0 means the snapshot
    // starts with this text.
    EXPECT_EQ(e.overlay().snapshot().rfind("label x=15 y=1854 w=1080 h=72 color=(0,1,1,1) \"Memory : ", 0), 0u);
    EXPECT_NE(e.overlay().snapshot().find("UpdateFps : 0.0\\n\"\n"), std::string::npos);

    // A disabled monitor draws nothing; a destroyed one neither.
    m.setEnabled(false);
    e.runFrame();
    EXPECT_TRUE(e.overlay().labels().empty());
    // Enabled again before it is destroyed, so that the missing label comes from the destruction
    // and not from the disabled state.
    m.setEnabled(true);
    e.scene().destroy(m.sceneObject());
    e.runFrame();
    e.runFrame();
    EXPECT_TRUE(e.overlay().labels().empty());
}

TEST_F(StatusMonitorTest, InstanceFindsTheLiveMonitorAndSurvivesSceneLoads) {
    EXPECT_EQ(StatusMonitor::Instance(), nullptr);
    StatusMonitor& m = add(0.25);
    EXPECT_EQ(StatusMonitor::Instance(), &m);
    // Loading another scene must leave the same monitor alive, so the address is compared and not
    // just tested for null.
    e.scene().load([](engine::Scene& s) { s.createObject("Other"); });
    EXPECT_EQ(StatusMonitor::Instance(), &m);

    e.scene().destroy(m.sceneObject());
    e.runFrame();
    EXPECT_EQ(StatusMonitor::Instance(), nullptr);
    StatusMonitor& next = add(0.25);
    EXPECT_EQ(StatusMonitor::Instance(), &next);
}
