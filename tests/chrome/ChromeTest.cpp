// The native chrome in the main scene: header, news line, footer buttons,
// music and effects.
#include <cmath>

#include "chrome/BaseButtton.h"
#include "chrome/FooterAction.h"
#include "chrome/HeaderAction.h"
#include "engine/AudioSource.h"
#include "engine/Pointer.h"
#include "engine/Widgets.h"
#include "pagehost/WebViewManager.h"
#include "support/ClientFixture.h"

namespace {

using testsupport::ClientTest;

// Runs the built main scene without a screen and checks the header, news line, footer buttons and
// audio from the outside. Input goes in as page messages, as fields set on the page host or as
// pointer events. Results are read back from widgets, the log, the web view's list of loads and
// the recording audio backend. SetUp builds the scene for each test and then empties the log, so
// the exact log comparisons see only what the test itself caused.
class ChromeTest : public ClientTest {
protected:
    void SetUp() override {
        buildScene();
        log.clear();
    }
    // Hides the fixture's own host member, so the footer test has to write ClientTest::host when
    // it sends pointer events.
    WebViewManager& host() { return *WebViewManager::Instance(); }
    template <class W>
    W& widget(const char* object) {
        // Neither lookup is checked here: the named object must exist in the scene and carry a W.
        return *engine.scene().find(object)->getComponent<W>();
    }
    const platform::headless::RecordingAudioBackend::Voice& music() {
        // The music player's voice is the first one made.
        return backends.audio->voices().begin()->second;
    }
};

TEST_F(ChromeTest, HeaderShowsThePageHostsStatus) {
    // Start values: 1 / 1 everywhere.
    EXPECT_EQ(widget<engine::Slider>("LifeSlider").value(), 100.0f);
    EXPECT_EQ(widget<engine::Slider>("ManaSlider").value(), 100.0f);
    EXPECT_EQ(widget<engine::Slider>("ExpSlider").value(), 0.0f);
    EXPECT_EQ(widget<engine::Text>("GoldText").text(), "");

    // Life and mana fills are value / maximum * 100, so 30 of 120 gives 25. The experience fill is
    // (reqexp - nextex) / reqexp * 100, so 200 and 50 give 75. Results outside 0 to 100 are
    // clamped: 150 of 100 shows 100.
    struct Case {
        std::int32_t life, maxlife, mana, maxmana, reqexp, nextex;
        float lifeFill, manaFill, expFill;
    } cases[] = {
        {30, 120, 5, 20, 200, 50, 25.0f, 25.0f, 75.0f},
        {1, 3, 2, 3, 200, 200, 100.0f / 3.0f, 200.0f / 3.0f, 0.0f},
        {150, 100, 0, 10, 100, 0, 100.0f, 0.0f, 100.0f},  // above the range shows full
        {5, 0, 0, 0, 0, 5, 100.0f, 0.0f, 0.0f},           // zero divisors: +inf full, NaN and -inf empty
    };
    for (const Case& c : cases) {
        host().char_life = c.life;
        host().char_maxlife = c.maxlife;
        host().char_mana = c.mana;
        host().char_maxmana = c.maxmana;
        host().reqexp = c.reqexp;
        host().nextex = c.nextex;
        // The fields are set directly, with no message sent, so a frame has to run before the
        // sliders are compared.
        frames(1);
        // Fills such as 100 / 3 have no exact float value, so this comparison allows a few units
        // in the last place.
        EXPECT_FLOAT_EQ(widget<engine::Slider>("LifeSlider").value(), c.lifeFill);
        EXPECT_FLOAT_EQ(widget<engine::Slider>("ManaSlider").value(), c.manaFill);
        EXPECT_FLOAT_EQ(widget<engine::Slider>("ExpSlider").value(), c.expFill);
    }

    // The name arrives percent-encoded: E5 8B 87 are the three UTF-8 bytes of the one character
    // expected below. The numbers are shown as text, commas included.
    for (const char* m : {"gold:9,999", "service_p:1,234", "name:%E5%8B%87", "job:Mage", "lv:42"}) message(m);
    EXPECT_EQ(widget<engine::Text>("GoldText").text(), "9,999");
    EXPECT_EQ(widget<engine::Text>("ServicePointText").text(), "1,234");
    EXPECT_EQ(widget<engine::Text>("NameText").text(), "勇");
    EXPECT_EQ(widget<engine::Text>("JobText").text(), "Mage");
    EXPECT_EQ(widget<engine::Text>("LevelText").text(), "42");
}

TEST_F(ChromeTest, NewsLineFollowsThePageHost) {
    EXPECT_EQ(widget<engine::Text>("NewsText").text(), "");
    // The plus sign has to become a space and the percent escapes UTF-8 text, so both decoding
    // rules are covered by one line.
    message("footer_news:%E3%82%A4%E3%83%99%E3%83%B3%E3%83%88+%E9%96%8B%E5%82%AC");
    EXPECT_EQ(widget<engine::Text>("NewsText").text(), "イベント 開催");
}

TEST_F(ChromeTest, SetVisibleSwitchesRenderersOfActiveObjects) {
    engine::SceneObject& header = *engine.scene().find("HeaderPanel");
    engine::SceneObject& gold = *engine.scene().find("GoldText");
    engine::SceneObject& life = *engine.scene().find("LifeSlider");
    // Has to come before SetVisible, which goes by the active state at the time of the call; this
    // renderer then keeps the enabled flag it had.
    life.setActive(false);
    header.getComponent<HeaderAction>()->SetVisible(false);
    EXPECT_FALSE(header.getComponent<engine::Renderer>()->enabled());
    EXPECT_FALSE(gold.getComponent<engine::Renderer>()->enabled());
    EXPECT_TRUE(life.getComponent<engine::Renderer>()->enabled());  // inactive: skipped

    engine::SceneObject& footer = *engine.scene().find("FooterPanel");
    footer.getComponent<FooterAction>()->SetVisible(false);
    EXPECT_FALSE(engine.scene().find("OhterButton")->getComponent<engine::Renderer>()->enabled());
    footer.getComponent<FooterAction>()->SetVisible(true);
    EXPECT_TRUE(engine.scene().find("OhterButton")->getComponent<engine::Renderer>()->enabled());
}

TEST_F(ChromeTest, FooterButtonsLogTheirClickAndLoadTheirPage) {
    // The session has to be set before the clicks, since each expected address ends in its id.
    message("sess:s1");
    // Pairs a scene object with the full address its click loads. The shop page is on port 8180,
    // the other five on 8181.
    struct Case {
        const char* object;
        const char* address;
    } cases[] = {
        {"MyPageButton", "http://127.0.0.1:8181/menu.php?sess=s1"},
        {"QuestButton", "http://127.0.0.1:8181/mv.php?sess=s1"},
        {"CharacterButton", "http://127.0.0.1:8181/char_linklist.php?sess=s1"},
        {"GuildButton", "http://127.0.0.1:8181/guild_linklist.php?sess=s1"},
        {"ShopButton", "http://127.0.0.1:8180/shop_linklist.php?sess=s1"},
        {"OhterButton", "http://127.0.0.1:8181/other_linklist.php?sess=s1"},
    };
    for (const Case& c : cases) {
        // Emptied on each pass because the check below compares the whole log with a single line.
        // The list of loads keeps growing instead, so only its last entry is compared.
        log.clear();
        ASSERT_TRUE(ClientTest::host->pointer(c.object, engine::PointerAction::Click));
        EXPECT_EQ(log.infos(), std::vector<std::string>{std::string(c.object) + " onClickListener"});
        EXPECT_EQ(view().loads.back(), c.address);
    }
    // The footer's field for the sixth button is OtherButton.
    EXPECT_EQ(engine.scene().find("FooterPanel")->getComponent<FooterAction>()->OtherButton->objectName(),
              "OhterButton");
}

TEST_F(ChromeTest, BaseButtonNotifiesListenersInOrder) {
    // A button with no listener at all: the click line is logged even so.
    auto& button = engine.scene().createObject("Plain").addComponent<BaseButtton>();
    button.OnClickBaseButton();
    EXPECT_EQ(log.infos(), std::vector<std::string>{"Plain onClickListener"});

    std::vector<int> calls;
    button.Subscribe([&] { calls.push_back(1); });
    // Only this id is kept. The first click after subscribing records 1, 2, 3; with the second
    // listener gone the next click records 1, 3, so a removal leaves the others and their order
    // alone.
    const int second = button.Subscribe([&] { calls.push_back(2); });
    button.Subscribe([&] { calls.push_back(3); });
    button.OnClickBaseButton();
    button.Unsubscribe(second);
    button.OnClickBaseButton();
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3, 1, 3}));
}

TEST_F(ChromeTest, MusicStartsWithTrackOneAndFollowsTheCueOncePerFrame) {
    // Track 1 plays from the first frame, looping.
    EXPECT_EQ(music().clip, "bgm1");
    EXPECT_TRUE(music().playing);
    EXPECT_TRUE(music().loop);
    EXPECT_EQ(music().plays, 1);

    // The steps run in one scene and build on each other, so their order matters. The plays field
    // is a running total that starts at 1 from the first frame: the first cue makes it 2, its
    // repeat leaves it at 2, and the three cues sent before one frame raise it only from 5 to 6.
    struct Step {
        std::vector<const char*> messages;  // sent before one frame
        const char* clip;
        bool playing;
        int plays;
    } steps[] = {
        {{"bgm:1"}, "bgm1", true, 2},  // bgm_id was 0: restarts track 1
        {{"bgm:1"}, "bgm1", true, 2},  // same number: nothing
        {{"bgm:10"}, "bgm10", true, 3},
        {{"bgm:11"}, "bgm10", true, 4},  // no such track: the clip restarts
        {{"bgm:0"}, "bgm10", false, 4},  // stop
        {{"bgm:0"}, "bgm10", false, 4},
        {{"bgm:-1"}, "bgm10", false, 4},                 // stays stopped
        {{"bgm:10"}, "bgm10", true, 5},                  // the earlier track again
        {{"bgm:2", "bgm:5", "bgm:7"}, "bgm7", true, 6},  // one action, the last number
        {{"bgm:3", "bgm:0"}, "bgm7", false, 6},          // the last cue wins: stop
    };
    for (const Step& s : steps) {
        // Goes straight to the web view backend so that several cues can gather before the single
        // frame that follows.
        for (const char* m : s.messages) backends.webView->deliverMessage(m);
        frames(1);
        // The flag is down again after each step, also after a repeated number or a track that
        // does not exist, so a cue is not taken up twice.
        EXPECT_EQ(host().bgm_change_flg, 0);
        EXPECT_EQ(music().clip, s.clip) << s.messages.back();
        EXPECT_EQ(music().playing, s.playing) << s.messages.back();
        EXPECT_EQ(music().plays, s.plays) << s.messages.back();
    }
}

TEST_F(ChromeTest, EffectsOverlapAndLeaveTheClipAlone) {
    // Unlike music cues, effects sent before the same frame do not replace each other: 2 and 5
    // both sound. The numbers 6, 0 and -1 add no shot.
    backends.webView->deliverMessage("se:2");
    backends.webView->deliverMessage("se:5");
    backends.webView->deliverMessage("se:6");
    backends.webView->deliverMessage("se:0");
    backends.webView->deliverMessage("se:-1");
    frames(1);
    const auto& shots = backends.audio->oneShots();
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_EQ(shots[0].clip, "se2");
    EXPECT_EQ(shots[1].clip, "se5");
    auto* fx = engine.scene().find("SEManager")->getComponent<engine::AudioSource>();
    // One-shots play beside the source's own clip, which therefore still is se1. The host's se_id
    // keeps the last number received, even though -1 played nothing.
    EXPECT_EQ(fx->clip()->name, "se1");
    EXPECT_EQ(host().se_id, -1);
    EXPECT_TRUE(music().playing);  // the music goes on under the effects
}

}  // namespace
