// The log's lines and the trace they go to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/Log.h"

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

using namespace std::string_literals;

// Bytes from outside (a page, a file) as a log line shows them: nothing a
// terminal acts on, nothing that ends or splits the line.
struct Hostile {
    std::string text;
    std::string shown;
};
const Hostile kHostile[] = {
    {"clear \x1b[2J\x1b[H", "clear \\x1b[2J\\x1b[H"},
    {"title \x1b]0;pwned\x07 set", "title \\x1b]0;pwned\\x07 set"},    // OSC ended by BEL
    {"link \x1b]8;;http://x\x1b\\", "link \\x1b]8;;http://x\\x1b\\"},  // OSC ended by ST
    {"ring\a", "ring\\x07"},
    {"cut\0here"s, "cut\\x00here"},
    {"two\nlines\r\n", "two\\nlines\\r\\n"},
    {"tab\there", "tab\\there"},
    {"del\x7f", "del\\x7f"},
    {"c1 csi \xc2\x9b"
     "31m",
     "c1 csi \\u009b31m"},  // U+009B, the one-character CSI
    {"c1 \xc2\x80\xc2\x9f kept \xc2\xa0", "c1 \\u0080\\u009f kept \xc2\xa0"},
    {"raw \x9b byte", "raw \xef\xbf\xbd byte"},  // not UTF-8: replaced, as in the trace
    {"勇者 \\ \"quoted\"", "勇者 \\ \"quoted\""},
};

TEST(Log, ControlCharactersFromOutsideAreEscapedInEveryCopyOfTheLine) {
    Engine e;
    std::vector<std::string> traced;
    e.trace().setSink([&](const std::string& l) { traced.push_back(l); });
    engine::LogCapture cap;
    for (const Hostile& h : kHostile) {
        SCOPED_TRACE(h.shown);
        EXPECT_EQ(engine::logText(h.text), h.shown);
        cap.clear();
        traced.clear();
        ::testing::internal::CaptureStderr();
        engine::logError("page said: " + h.text);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "[error] page said: " + h.shown + "\n");
        ASSERT_EQ(cap.errors().size(), 1u);
        EXPECT_EQ(cap.errors()[0], "page said: " + h.shown);
        ASSERT_EQ(traced.size(), 1u);
        EXPECT_EQ(engine::TraceFields::parse(traced[0])["text"], "page said: " + h.shown);
    }
}

TEST(Log, WithoutAnEngineLinesAreEscapedTheSameWay) {
    for (const Hostile& h : kHostile) {
        ::testing::internal::CaptureStderr();
        engine::logInfo(h.text);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[info] " + h.shown + "\n");
    }
}

TEST(Log, QuotedWordsAreShortPrintableAndPlainlyQuoted) {
    const Hostile cases[] = {
        {"gem_100", "\"gem_100\""},
        {"", "\"\""},
        {"a\"b\\c", "\"a\\x22b\\x5cc\""},  // a quote in the word cannot end the quoted part
        {"\x1b[2J\0x"s, "\"\\x1b[2J\\x00x\""},
        {std::string(10 << 20, 'j'), "\"" + std::string(40, 'j') + "\"... (10485760 bytes)"},
        // Cut at the start of a character, never inside one.
        {std::string(39, 'a') + "あい", "\"" + std::string(39, 'a') + "\"... (45 bytes)"},
        {std::string(37, 'a') + "あい", "\"" + std::string(37, 'a') + "あ\"... (43 bytes)"},
        // Bytes that start no character are not backed over without end
        // (the 37 before the cut are one broken sequence, one U+FFFD).
        {std::string(10 << 20, '\x80'), "\"\xef\xbf\xbd\"... (10485760 bytes)"},
    };
    for (const Hostile& c : cases) EXPECT_EQ(engine::quotedForLog(c.text), c.shown) << c.text.substr(0, 60);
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
