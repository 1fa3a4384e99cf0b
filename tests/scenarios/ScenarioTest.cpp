// Scenario files: the format's parse errors, and whole sessions played on
// the headless client with what they leave in the trace.
#include <cstdlib>
#include <sstream>

#include "app/common/Scenario.h"
#include "app/common/Snapshot.h"
#include "chrome/LongTap.h"
#include "pagehost/WebViewManager.h"
#include "support/ClientFixture.h"

namespace {

using testsupport::ClientTest;

TEST(ScenarioFormat, BadLinesNameFileLineAndProblem) {
    // Some errors stand here in full, others stop before their tail, such as "frame count must
    // be", because only the beginning of the message is compared.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"frames x", "s.scn:1: frame count must be a whole number"},
        {"\n\nframes", "s.scn:3: usage: frames <count> [real]"},
        {"frames 1 fast", "s.scn:1: pacing must be real or virtual"},
        {"frames 99999999999", "s.scn:1: frame count must be"},
        {"seconds -1", "s.scn:1: seconds must be"},
        {"advance nan", "s.scn:1: seconds must be"},
        {"timescale 1000", "s.scn:1: time scale must be"},
        {"key sideways escape", "s.scn:1: key action must be down or up"},
        {"key down f1", "s.scn:1: unknown key \"f1\""},
        {"platform windows", "s.scn:1: unknown platform \"windows\""},
        {"click", "s.scn:1: usage: press|release|click|double_click <object name>"},
        {"click A B", "s.scn:1: usage:"},
        {"load_error", "s.scn:1: usage: load_error <code>"},
        {"# fine\nmessage ok\njump 3", "s.scn:3: unknown step \"jump\""},
        {"Message sess:x", "s.scn:1: unknown step \"Message\""},
    };
    for (const Case& c : cases) {
        // Both outputs are new for each case, so an error left by the case before cannot satisfy
        // this one.
        app::Scenario s;
        std::string error;
        EXPECT_FALSE(app::parseScenario(c.text, "s.scn", s, error)) << c.text;
        // A backward search from position 0 can match only at the start, so rfind gives 0 for a
        // prefix and npos for anything else.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << "got: " << error;
    }
}

// The offending token is quoted short and printable: a 10 MB unknown step
// or raw bytes make one short line.
TEST(ScenarioFormat, ErrorLinesQuoteTheTokenShortened) {
    // 10 << 20 is 10 × 1,048,576 = 10,485,760 bytes, of which 40 are quoted, followed by the real
    // size. A quote or backslash inside the token is escaped too, so the closing quote stays
    // unambiguous, and each byte that is not UTF-8 shows as U+FFFD. In the last case the
    // three-byte character fills bytes 40 to 42, so a cut at 40 would split it and only the 39
    // letters are shown.
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {std::string(10 << 20, 'j'),
         "s.scn:1: unknown step \"" + std::string(40, 'j') + "\"... (10485760 bytes) (known:"},
        {"jump\x01\x1b[2J\"\\", "s.scn:1: unknown step \"jump\\x01\\x1b[2J\\x22\\x5c\" (known:"},
        {"\xff\xfe", "s.scn:1: unknown step \"\xEF\xBF\xBD\xEF\xBF\xBD\" (known:"},
        // Cut at the start of a character, never inside one.
        {"platform " + std::string(39, 'a') + "\xE3\x81\x82",
         "s.scn:1: unknown platform \"" + std::string(39, 'a') + "\"... (42 bytes)"},
    };
    for (const Case& c : cases) {
        app::Scenario s;
        std::string error;
        EXPECT_FALSE(app::parseScenario(c.text, "s.scn", s, error));
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << "got: " << error.substr(0, 300);
        // The limit covers the whole line, including what follows "(known:", which the prefix
        // comparison does not look at.
        EXPECT_LT(error.size(), 300u);
    }
}

// In the second text the literal is split after \xBF because a hex escape takes every hex digit
// that follows, and the f of "frames" is one.
TEST(ScenarioFormat, ByteOrderMarkAtTheStartIsSkipped) {
    app::Scenario s;
    std::string error;
    ASSERT_TRUE(
        app::parseScenario("\xEF\xBB\xBF"
                           "message sess:a\nframes 1\n",
                           "s.scn", s, error))
        << error;
    // Two steps show that skipping the mark does not cost the line it stands on.
    ASSERT_EQ(s.steps.size(), 2u);
    EXPECT_EQ(s.steps[0].text, "sess:a");
    // Only at the start: elsewhere it is part of the line.
    EXPECT_FALSE(
        app::parseScenario("frames 1\n\xEF\xBB\xBF"
                           "frames 1\n",
                           "s.scn", s, error));
}

// Mixes CRLF and LF endings, indentation and a last line without a newline, none of which may
// change what a step holds.
TEST(ScenarioFormat, GoodLinesKeepMessagesExactly) {
    const std::string text =
        "# comment\r\n"
        "\r\n"
        "   message sess:a b:c 100%25 \r\n"
        "message\n"
        "message \n"
        "frames 3 real\n"
        "seconds 0.5\n"
        "key up back\n"
        "double_click NewsArea\n"
        "snapshot after login";
    app::Scenario s;
    std::string error;
    ASSERT_TRUE(app::parseScenario(text, "s.scn", s, error)) << error;
    // Ten lines less the comment and the blank one leave eight steps.
    ASSERT_EQ(s.steps.size(), 8u);
    // The indentation and the carriage return are gone, but the space at the end and the %25 stay:
    // a message's text is neither trimmed at its end nor decoded.
    EXPECT_EQ(s.steps[0].text, "sess:a b:c 100%25 ");
    EXPECT_EQ(s.steps[0].line, 3);
    // A message without text is a valid step, with or without the space after the word.
    EXPECT_EQ(s.steps[1].text, "");
    EXPECT_EQ(s.steps[2].text, "");
    EXPECT_EQ(s.steps[3].count, 3u);
    EXPECT_EQ(s.steps[3].pacing, engine::Pacing::Real);
    EXPECT_DOUBLE_EQ(s.steps[4].seconds, 0.5);
    EXPECT_FALSE(s.steps[5].down);
    EXPECT_EQ(s.steps[6].action, engine::PointerAction::DoubleClick);
    // A label runs to the end of its line, inner spaces included.
    EXPECT_EQ(s.steps[7].text, "after login");
}

// Runs scenario texts against one scene per test. Later play() calls carry on with the same scene,
// clock and trace, and their output gathers in `printed`.
class ScenarioRun : public ClientTest {
protected:
    // Plays `text` on the main scene; returns the runner's error, empty on success.
    std::string play(const std::string& text) {
        // The scene is built at the first play(), not in a constructor, so a test can first store
        // settings that must be there when it is built. Building also runs one frame, which the
        // frame counts below include.
        if (!built_) buildScene();
        built_ = true;
        app::Scenario s;
        std::string error;
        // Parse errors and run errors come back the same way, both beginning with the file name
        // and line, so a test can compare either with one string.
        if (!app::parseScenario(text, "t.scn", s, error)) return error;
        if (!app::runScenario(s, *host, printed, error)) return error;
        return {};
    }
    std::ostringstream printed;
    bool built_ = false;
};

TEST_F(ScenarioRun, BackKeyFollowsPlatformOneStepPerPress) {
    ASSERT_EQ(play("platform android\nkey down escape\nframes 3\nkey up escape\nframes 2\n"
                   "key down escape\nkey up escape\nframes 1\n"
                   "platform iphone\nkey down escape\nframes 3\nkey up escape\nframes 1\n"),
              "");
    // On android the press held for three frames gives one step back, and the press that goes down
    // and up without a frame between gives the other. The iphone press adds none.
    EXPECT_EQ(traced("back").size(), 2u);
}

// The frame after each advance gives LongTap a look at the new time. With a frame of 1/60 s the
// presses last about 0.417 s and 0.617 s, on either side of the long tap's limit.
TEST_F(ScenarioRun, LongTapCountsRealTimeWhileTheGameIsPaused) {
    // A 0.4 s press stays a tap; a 0.6 s press becomes a long tap although
    // the game clock stands still.
    ASSERT_EQ(play("timescale 0\npress HeaderPanel\nadvance 0.4\nframes 1\nrelease HeaderPanel\nframes 1\n"
                   "press HeaderPanel\nadvance 0.6\nframes 1\n"),
              "");
    const LongTap& tap = *engine.scene().find("HeaderPanel")->getComponent<LongTap>();
    // The flags describe the second press, which is still held when the run ends.
    EXPECT_TRUE(tap.longTapFlg);
    EXPECT_FALSE(tap.tapFlg);
    const auto infos = log.infos();
    // Two presses and only one release give two lines, so the second "Tap" does not wait for a
    // release.
    EXPECT_EQ(std::count(infos.begin(), infos.end(), "Tap"), 2);
    EXPECT_FLOAT_EQ(engine.clock().time(), 1.0f / 60.0f);  // only the scene's first frame moved it
}

TEST_F(ScenarioRun, StepsThatCannotRunStopTheRunWithTheirLine) {
    EXPECT_EQ(play("frames 1\nclick NoSuchButton\nframes 1\n"), "t.scn:2: no active object named \"NoSuchButton\"");
    // One frame comes from building the scene and one from the first step; a third would mean the
    // run went on past the failed click.
    EXPECT_EQ(engine.clock().frameCount(), 2u);  // the step after it did not run
    // Real pacing moves the real clock; jumping it is for the virtual clock only.
    EXPECT_EQ(play("frames 2 real\nadvance 1\n").rfind("t.scn:2: advance needs the virtual clock", 0), 0u);
    // A failed run does not put the clock back: it stays in the mode that the frames step chose.
    EXPECT_EQ(engine.clock().mode(), engine::Clock::Mode::Real);
}

// A stop (SIGTERM, Ctrl-C) ends the run: the steps after it do nothing.
TEST_F(ScenarioRun, StepsAfterAStopDoNotRun) {
    // Builds the scene before the stop is requested, so the page loads that come with it belong to
    // the count taken next.
    ASSERT_EQ(play("frames 1\n"), "");
    const std::size_t loads = traced("page_load").size();
    host->host().requestStop();
    // A stopped run counts as a success: the error is empty although no step was carried out.
    ASSERT_EQ(play("message sess:k\nclick ShopButton\nframes 3\n"), "");
    EXPECT_EQ(traced("page_load").size(), loads);
    EXPECT_TRUE(traced("pointer").empty());
    EXPECT_TRUE(traced("page_message").empty());
}

// The two settings are stored before play() builds the scene; the session arrives by message
// instead, so both ways in are covered.
TEST_F(ScenarioRun, SnapshotShowsStateAndHidesStoredPurchaseData) {
    engine.settings().setString("signature", "SECRET-SIGNATURE-TEXT");
    engine.settings().setString("payload", "SECRET-PAYLOAD");
    ASSERT_EQ(play("message sess:SECRET-SESSION\nmessage gold:1,000\nmessage bgm:4\nframes 1\nsnapshot s1\n"), "");
    const std::string out = printed.str();
    EXPECT_NE(out.find("snapshot \"s1\" at frame 2"), std::string::npos) << out;
    EXPECT_NE(out.find("char_gold=\"1,000\""), std::string::npos);
    EXPECT_NE(out.find("GoldText=\"1,000\""), std::string::npos);
    EXPECT_NE(out.find("clip=\"bgm4\", playing=true"), std::string::npos);
    // Hidden values show only their length: "SECRET-SIGNATURE-TEXT" is 9 + 6 + 4 letters and 2
    // hyphens, 21 bytes.
    EXPECT_NE(out.find("signature=\"<21 bytes>\""), std::string::npos);
    EXPECT_NE(out.find("payload=\"<14 bytes>\""), std::string::npos);
    EXPECT_NE(out.find("session_id=\"<14 bytes>\""), std::string::npos);
    // All three hidden values begin with SECRET, so this one search finds a leak of any of them
    // anywhere in the output.
    EXPECT_EQ(out.find("SECRET"), std::string::npos) << out;
    // The trace carries the snapshot as well as the printed text, so it is searched for the values
    // separately. The assertion also guards the index below.
    ASSERT_EQ(traced("snapshot").size(), 1u);
    EXPECT_EQ(traced("snapshot")[0].find("SECRET"), std::string::npos);
}

TEST_F(ScenarioRun, BundledDemoPlaysItsWholeSession) {
    const char* src = std::getenv("QUORVEL_SOURCE_DIR");
    // Must stop the test here, since a path cannot be made from a null pointer.
    ASSERT_NE(src, nullptr);
    app::Scenario s;
    std::string error;
    ASSERT_TRUE(app::loadScenario(std::filesystem::path(src) / "scenarios/demo.scn", s, error)) << error;
    // The demo needs its own scene options, so it builds the scene itself and does not go through
    // play().
    buildScene({1.5f});
    ASSERT_TRUE(app::runScenario(s, *host, printed, error)) << error;

    // Comparing whole lists fixes the number and order of the loads, so an extra load fails just
    // as a missing one does.
    std::vector<std::string> loads(view().loads.begin(), view().loads.end());
    EXPECT_EQ(loads,
              (std::vector<std::string>{"http://127.0.0.1:8180/sp/regist/land_catch.php?wv_app_ver=1&webv_uid=WV:init",
                                        "http://127.0.0.1:8181/mv.php?sess=demo-session",
                                        "http://127.0.0.1:8180/shop_linklist.php?sess=demo-session"}));
    EXPECT_EQ(view().alerts, std::deque<std::string>{"接続に失敗しました。"});
    EXPECT_EQ(view().backCount, 2u);
    EXPECT_EQ(traced("snapshot").size(), 3u);
    // The first load still carried WV:init; the id was replaced during the session and the new one
    // kept in the settings.
    EXPECT_EQ(engine.settings().getString("webv_uid"), "WV:demo-0001");
    // The page loads' recovery passes ask the shop server, and this client
    // has no transfer facility: that is the only error.
    for (const auto& e : log.errors()) EXPECT_EQ(e, "WWWClient: no HTTP transfer facility is installed");
}

}  // namespace

namespace {

TEST(ScenarioSnapshot, ShowsWhatTheStatusMonitorDraws) {
    engine::Engine e;
    e.log().setStderr(false);
    app::buildMainScene(e, {0.0f, true});
    // A fixed step makes the rate exact: 1 / 0.25 s is 4.0 frames a second, and the five frames
    // cover 1.25 virtual seconds.
    e.clock().setVirtualStep(0.25);
    for (int i = 0; i < 5; ++i) e.runFrame();
    const std::string text = app::formatSnapshot(app::snapshotScene(e));
    EXPECT_NE(text.find("overlay:"), std::string::npos) << text;
    EXPECT_NE(text.find("UpdateFps : 4.0"), std::string::npos) << text;
}

}  // namespace

namespace {

// A snapshot's label is the scenario's text; printed, it shows control
// bytes by the log lines' rule, so none reaches the terminal.
TEST(ScenarioSnapshot, ALabelsControlBytesAreShownEscaped) {
    // Only a frame and a label are given, so formatting must also cope with a snapshot that lacks
    // the other sections.
    nlohmann::ordered_json snap{{"frame", 3}, {"label", "shop\x1b]0;x\x07\r"}};
    const std::string text = app::formatSnapshot(snap);
    // Looks for the raw bytes; a failure prints the byte's number, so the test's own output stays
    // printable.
    for (char c : {'\x1b', '\x07', '\r'}) EXPECT_EQ(text.find(c), std::string::npos) << int(c);
    // The carriage return takes its short form \r, while the other two bytes are written in hex.
    EXPECT_NE(text.find("snapshot \"shop\\x1b]0;x\\x07\\r\" at frame 3"), std::string::npos) << text;
}

}  // namespace
