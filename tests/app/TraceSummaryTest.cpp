// The run's summary counts the trace's effects as an observer: without a
// trace file no JSON is made for effects it only counts, and with one the
// lines and the summary are what they were.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/common/TraceSummary.h"
#include "engine/Engine.h"

namespace {

// Emits a small run: the effects the summary counts, notes, or ignores.
void emitRun(int& fieldsMade) {
    auto message = [&](const std::string& text) {
        engine::trace("page_message", [&] {
            ++fieldsMade;
            return engine::TraceFields{{"text", text}};
        });
    };
    engine::trace("widget", {{"object", "QuestButton"}, {"kind", "image"}, {"value", "Images/icon_quest_off"}});
    engine::Engine::current().clock().beginFrame();
    engine::trace("page_load", {{"url", "http://127.0.0.1:8180/top.php"}});
    message("sess:abc");
    message("gold:12");
    engine::trace("script", {{"js", "x()"}});
    // Text from a page is not always valid UTF-8: the summary shows it as
    // the line does.
    engine::trace("alert", {{"text", std::string("bad \xff byte")}});
    engine::trace("audio", {{"source", "AudioManager"}, {"action", "play"}, {"clip", "bgm1"}, {"volume", 0.5}});
    engine::trace("audio", {{"source", "AudioManager"}, {"action", "stop"}});
    engine::trace("setting_written", {{"key", "webv_uid"}, {"value", "WV:1"}});
    engine::trace("url_opened", {{"url", "https://example.com/"}, {"ok", true}});
    engine::logError("something failed");
    engine::trace("back");
    message("menu:on");
}

constexpr const char* kSummary =
    "summary: 1 frames, 3 page messages, 1 page loads, 1 scripts, 1 alerts, 1 addresses opened\n"
    "         music started 1 times, stopped 1 times; 0 effects; 1 widget changes; 1 settings written; 1 errors\n"
    "last events:\n"
    "  frame 1: loaded http://127.0.0.1:8180/top.php\n"
    "  frame 1: alert \"bad \xef\xbf\xbd byte\"\n"
    "  frame 1: music bgm1\n"
    "  frame 1: music stopped\n"
    "  frame 1: opened https://example.com/\n"
    "  frame 1: error: something failed\n"
    "  frame 1: back\n";

TEST(TraceSummary, CountsEffectsWithoutMakingTheFieldsItDoesNotRead) {
    app::TraceSummary summary;
    engine::Engine e;
    e.log().setStderr(false);
    e.trace().setObserver(&summary);
    int fieldsMade = 0;
    emitRun(fieldsMade);
    EXPECT_EQ(fieldsMade, 0);
    std::ostringstream out;
    summary.print(out);
    EXPECT_EQ(out.str(), kSummary);
}

TEST(TraceSummary, WithLinesWrittenTheLinesAndTheSummaryStayTheSame) {
    app::TraceSummary summary;
    engine::Engine e;
    e.log().setStderr(false);
    std::vector<std::string> lines;
    e.trace().setSink([&](const std::string& l) { lines.push_back(l); });
    e.trace().setObserver(&summary);
    int fieldsMade = 0;
    emitRun(fieldsMade);
    EXPECT_EQ(fieldsMade, 3);
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[2], R"({"frame":1,"event":"page_message","text":"sess:abc"})");
    EXPECT_EQ(lines[5], "{\"frame\":1,\"event\":\"alert\",\"text\":\"bad \xef\xbf\xbd byte\"}");
    std::ostringstream out;
    summary.print(out);
    EXPECT_EQ(out.str(), kSummary);
}

// The notes go to the terminal: a page's alert or address shows there as a
// log line would, its control characters escaped.
TEST(TraceSummary, NotesShowPageTextWithControlCharactersEscaped) {
    app::TraceSummary summary;
    engine::Engine e;
    e.log().setStderr(false);
    e.trace().setObserver(&summary);
    e.clock().beginFrame();
    engine::trace("alert", {{"text", "\x1b]0;pwned\x07\x1b[2Jhi\nthere"}});
    engine::trace("url_opened", {{"url", "https://example.com/\x1b[31m"}, {"ok", true}});
    std::ostringstream out;
    summary.print(out);
    const std::string text = out.str();
    EXPECT_NE(text.find("  frame 1: alert \"\\x1b]0;pwned\\x07\\x1b[2Jhi\\nthere\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  frame 1: opened https://example.com/\\x1b[31m\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
}

}  // namespace
