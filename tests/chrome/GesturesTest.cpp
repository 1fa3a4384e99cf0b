// Tap gestures on real time: long tap thresholds, release, double click.
#include "chrome/DoubleClick.h"
#include "chrome/LongTap.h"
#include "support/ClientFixture.h"

namespace {

using testsupport::ClientTest;

class GesturesTest : public ClientTest {
protected:
    GesturesTest() {
        // Steps of a quarter second are exact in binary, so the threshold
        // comparison is tested at exactly 0.5 s.
        engine.clock().setVirtualStep(0.25);
        engine::SceneObject& pad = engine.scene().createObject("Pad");
        tap = &pad.addComponent<LongTap>();
        tap->OnLongTap = [this] { events.push_back("long"); };
        tap->OnTapRelease = [this] { events.push_back("release"); };
        frames(1);
    }
    void press() { ASSERT_TRUE(host->pointer("Pad", engine::PointerAction::Press)); }
    void release() { ASSERT_TRUE(host->pointer("Pad", engine::PointerAction::Release)); }
    LongTap* tap = nullptr;
    std::vector<std::string> events;
};

TEST_F(GesturesTest, ShortPressLogsTapOnly) {
    press();
    frames(1);  // 0.25 s
    engine.clock().advanceVirtual(0.15);
    frames(0);
    release();
    frames(4);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(log.infos(), std::vector<std::string>{"Tap"});
}

TEST_F(GesturesTest, LongTapFiresOnceAfterStrictlyHalfASecondAndReleaseOnce) {
    press();
    frames(2);  // exactly 0.5 s: not yet
    EXPECT_TRUE(events.empty());
    frames(1);  // 0.75 s
    EXPECT_EQ(events, std::vector<std::string>{"long"});
    frames(5);  // held 2 s in all: no second long tap
    release();
    frames(1);
    EXPECT_EQ(events, (std::vector<std::string>{"long", "release"}));
    EXPECT_FALSE(tap->tapFlg || tap->longTapFlg);
}

TEST_F(GesturesTest, PausedGameClockDoesNotDelayALongTap) {
    engine.clock().setTimeScale(0.0f);
    const float gameTime = engine.clock().time();
    press();
    frames(3);
    EXPECT_EQ(engine.clock().time(), gameTime);
    EXPECT_EQ(events, std::vector<std::string>{"long"});
}

TEST_F(GesturesTest, NewPressDuringALongTapCanFireAgain) {
    press();
    frames(3);
    press();  // long tap state: the clock restarts, the long flag stays
    EXPECT_TRUE(tap->longTapFlg);
    frames(3);
    release();
    release();
    EXPECT_EQ(events, (std::vector<std::string>{"long", "long", "release"}));
}

TEST_F(ClientTest, DoubleClickLogsAndCallsItsListener) {
    auto& obj = engine.scene().createObject("Icon");
    auto& dc = obj.addComponent<DoubleClick>();
    ASSERT_TRUE(host->pointer("Icon", engine::PointerAction::DoubleClick));
    EXPECT_EQ(log.infos(), std::vector<std::string>{"DOUBLE CLICK: "});
    int calls = 0;
    dc.doubleClickListener = [&] { ++calls; };
    host->pointer("Icon", engine::PointerAction::DoubleClick);
    host->pointer("Icon", engine::PointerAction::Click);  // a single click is not a double click
    EXPECT_EQ(calls, 1);
}

}  // namespace
