// The log's lines and the trace they go to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/Engine.h"

namespace {

using engine::Engine;

TEST(Log, LinesAreSingleLinesAndCapturable) {
    Engine e;
    e.log().setStderr(false);
    engine::LogCapture cap;
    engine::logInfo("two\nlines");
    engine::logError("bad");
    ASSERT_EQ(cap.lines().size(), 2u);
    EXPECT_EQ(cap.infos(), (std::vector<std::string>{"two\\nlines"}));
    EXPECT_EQ(cap.errors(), (std::vector<std::string>{"bad"}));
}

TEST(Trace, LinesStartWithFrameAndEvent) {
    Engine e;
    e.log().setStderr(false);
    std::vector<std::string> lines;
    e.trace().setSink([&](const std::string& l) { lines.push_back(l); });
    e.runFrame();
    engine::trace("page_load", {{"url", "http://x/"}});
    engine::logError("oops");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], R"({"frame":1,"event":"page_load","url":"http://x/"})");
    EXPECT_EQ(lines[1], R"({"frame":1,"event":"log","level":"error","text":"oops"})");
}

}  // namespace
