// The immediate-mode overlay: layout, per-frame clearing, trace and presenter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/Engine.h"

using engine::Color;
using engine::Rect;

namespace {

// Runs whole engine frames with a late hook that calls whatever description a test has put in
// draw, then reads back the labels the overlay placed. A test swaps draw, or the text it refers
// to, between frames while the hook stays installed. The trace sink keeps the lines that mention
// "overlay" in traced, so a test can tell which frames were written to the trace.
struct OverlayTest : ::testing::Test {
    engine::Engine e;
    std::vector<std::string> traced;
    std::function<void(engine::Overlay&)> draw;
    OverlayTest() {
        e.log().setStderr(false);
        e.trace().setSink([this](const std::string& line) {
            if (line.find("\"overlay\"") != std::string::npos) traced.push_back(line);
        });
        e.addLateHook([this] {
            // Calling an empty std::function throws std::bad_function_call, so with draw cleared
            // the frame describes nothing instead of failing.
            if (draw) draw(e.overlay());
        });
    }
};

}  // namespace

TEST_F(OverlayTest, FlexibleSpacesShareTheLeftoverHeight) {
    const Color red{1, 0, 0, 1};
    draw = [&](engine::Overlay& o) {
        o.beginArea({10, 100, 400, 300});
        o.beginVertical();
        o.label("top", red);  // 18 high, as wide as the group
        o.flexibleSpace();
        o.label("two\nlines", red, 50);  // 36 high
        o.flexibleSpace();
        o.flexibleSpace();
        o.endVertical();
        o.endArea();
    };
    e.runFrame();
    const auto& l = e.overlay().labels();
    ASSERT_EQ(l.size(), 2u);
    // 300 - 54 = 246 left over, 82 for each of the three spaces.
    EXPECT_EQ(l[0].rect, (Rect{10, 100, 400, 18}));
    // The second label starts at 200 and ends at 236; the last two spaces take 164, which reaches
    // the area's bottom at 400. Its width is the 50 passed in, not the group's 400.
    EXPECT_EQ(l[1].rect, (Rect{10, 100 + 18 + 82, 50, 36}));
}

TEST_F(OverlayTest, NestedGroupWithASpaceIsFlexibleAndOpenGroupsCloseAtFrameEnd) {
    draw = [&](engine::Overlay& o) {
        o.endVertical();  // nothing open: ignored
        o.beginArea({0, 0, 100, 100});
        o.label("a", {});
        o.beginVertical();
        o.flexibleSpace();
        o.label("b", {});
        // left open
    };
    e.runFrame();
    const auto& l = e.overlay().labels();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].rect.y, 0);
    // The inner group begins at 18 and takes the remaining 82. Its space gets 82 - 18 = 64, which
    // puts "b" at 18 + 64 = 82, against the bottom.
    EXPECT_EQ(l[1].rect.y, 100 - 18);
}

TEST_F(OverlayTest, DescribedAnewEachFrameTracedOnlyOnChangeAndPresented) {
    std::vector<std::size_t> presented;
    e.overlay().setPresenter([&](const std::vector<engine::OverlayLabel>& l) { presented.push_back(l.size()); });
    std::string text = "one";
    draw = [&](engine::Overlay& o) {
        o.beginArea({0, 0, 10, 10});
        o.label(text, {0, 1, 1, 1});
        o.endArea();
    };
    e.runFrame();
    e.runFrame();
    text = "two";
    e.runFrame();
    draw = nullptr;
    e.runFrame();
    EXPECT_TRUE(e.overlay().labels().empty());
    EXPECT_EQ(presented, (std::vector<std::size_t>{1, 1, 1, 0}));
    // The presenter ran in all four frames, but frame 2 repeated frame 1 and left no trace line.
    // The three lines come from frames 1, 3 and 4, the last for the labels going away.
    ASSERT_EQ(traced.size(), 3u);
    EXPECT_NE(traced[0].find("{\"frame\":1,\"event\":\"overlay\",\"labels\":[{\"text\":\"one\""), std::string::npos)
        << traced[0];
    EXPECT_NE(traced[1].find("\"text\":\"two\""), std::string::npos);
    EXPECT_NE(traced[2].find("\"labels\":[]"), std::string::npos);
}
