// Widgets, pointer dispatch and audio sources, over the headless backends.
#include <cmath>
#include <limits>

#include "engine/AudioSource.h"
#include "engine/Pointer.h"
#include "engine/Widgets.h"
#include "support/ClientFixture.h"

namespace {

using testsupport::ClientTest;

// Drives widgets, pointer actions and an audio source through the client fixture, which supplies
// the engine, a resource folder, the collected trace lines and backends that record calls. The
// tests set a value or dispatch an action, then check the component's own state, the trace or the
// audio backend's record.
TEST_F(ClientTest, SliderKeepsItsValueWithinItsRange) {
    auto& s = engine.scene().createObject("Bar").addComponent<engine::Slider>(0.0f, 100.0f);
    struct Case {
        float in;
        float out;
    } cases[] = {{25.0f, 25.0f},
                 {-5.0f, 0.0f},
                 {250.0f, 100.0f},
                 {std::numeric_limits<float>::infinity(), 100.0f},
                 {-std::numeric_limits<float>::infinity(), 0.0f},
                 {std::nanf(""), 0.0f}};
    for (const Case& c : cases) {
        s.setValue(c.in);
        // NaN needs its own case: every ordering comparison with it is false, so a plain clamp
        // would let it through. Here it ends as the lower bound, 0, while the infinities go to the
        // nearer end.
        EXPECT_EQ(s.value(), c.out) << "in " << c.in;
    }
    s.setValue(80.0f);
    // Narrowing the range also corrects the value already held, from 80 down to 50, without
    // another setValue.
    s.setRange(0.0f, 50.0f);
    EXPECT_EQ(s.value(), 50.0f);
}

TEST_F(ClientTest, ImageLoadsOnlySpritesThatExist) {
    auto& img = engine.scene().createObject("Icon").addComponent<engine::Image>();
    img.setSpriteFromResource("Images/icon_mypage_on");
    ASSERT_TRUE(img.sprite().has_value());
    EXPECT_EQ(img.sprite()->resourcePath, "Images/icon_mypage_on");
    EXPECT_EQ(img.sprite()->file, resources / "Images/icon_mypage_on.png");
    // Missing, another kind, or outside the resource folder: no sprite.
    for (const char* path : {"Images/icon_nothing", "Audio/bgm1", "../Images/icon_mypage_on", ""}) {
        // A good sprite is set before each bad path, so the check shows that a failed load clears
        // the old sprite and does not just leave an empty image empty.
        img.setSpriteFromResource("Images/icon_mypage_on");
        img.setSpriteFromResource(path);
        EXPECT_FALSE(img.sprite().has_value()) << path;
    }
}

TEST_F(ClientTest, WidgetsTraceChangesOnly) {
    auto& obj = engine.scene().createObject("Label");
    auto& t = obj.addComponent<engine::Text>();
    auto& r = obj.addComponent<engine::Renderer>();
    t.setText("a");
    t.setText("a");
    t.setText("b");
    r.setEnabled(true);  // already enabled
    r.setEnabled(false);
    const auto w = traced("widget");
    // Five calls but three changes: text to "a", text to "b", and the renderer switched off.
    ASSERT_EQ(w.size(), 3u);
    EXPECT_NE(w[0].find("\"object\":\"Label\",\"kind\":\"text\",\"value\":\"a\""), std::string::npos);
    EXPECT_NE(w[2].find("\"kind\":\"renderer\",\"value\":false"), std::string::npos);
}

// Receives pointer actions through the PointerHandler interface and notes each as a word. out must
// be set before the first dispatch, since the handlers use it without a null check.
struct Recorder : engine::Component, engine::PointerHandler {
    std::vector<std::string>* out = nullptr;
    void onPointerDown() override { out->push_back("down"); }
    void onPointerUp() override { out->push_back("up"); }
    void onPointerClick() override { out->push_back("click"); }
    void onPointerDoubleClick() override { out->push_back("double"); }
};

TEST_F(ClientTest, PointerActionsReachEnabledHandlersOfTheNamedObject) {
    std::vector<std::string> got;
    auto& obj = engine.scene().createObject("Pad");
    obj.addComponent<Recorder>().out = &got;
    auto& off = obj.addComponent<Recorder>();
    off.out = &got;
    // This second recorder writes to the same list, so if a disabled component were still called,
    // each word would appear twice.
    off.setEnabled(false);
    auto& button = obj.addComponent<engine::Button>();
    button.addClickHandler([&] { got.push_back("handler1"); });
    button.addClickHandler([&] { got.push_back("handler2"); });

    using A = engine::PointerAction;
    for (A a : {A::Press, A::Release, A::Click, A::DoubleClick})
        EXPECT_TRUE(engine::dispatchPointer(engine.scene(), "Pad", a));
    // The click reaches the recorder and then the button, in the order they were added, and the
    // button runs its handlers in the order they were registered. The double click does not run
    // them.
    EXPECT_EQ(got, (std::vector<std::string>{"down", "up", "click", "handler1", "handler2", "double"}));

    EXPECT_FALSE(engine::dispatchPointer(engine.scene(), "Nobody", A::Click));
    obj.setActive(false);
    // An inactive object gives the same answer as a name that does not exist.
    EXPECT_FALSE(engine::dispatchPointer(engine.scene(), "Pad", A::Click));
}

TEST_F(ClientTest, AudioSourcePlaysFromStartStopsAndOverlapsOneShots) {
    auto& src = engine.scene().createObject("Player").addComponent<engine::AudioSource>();
    const auto bgm1 = engine::loadAudioClip("Audio/bgm1");
    const auto se2 = engine::loadAudioClip("Audio/se2");
    ASSERT_TRUE(bgm1 && se2);
    EXPECT_EQ(bgm1->name, "bgm1");
    // Names are matched whole, so "bgm10" is not taken for "bgm1", which is its prefix.
    EXPECT_EQ(engine::loadAudioClip("Audio/bgm10")->name, "bgm10");
    EXPECT_EQ(engine::loadAudioClip("Audio/none"), nullptr);
    // The resource exists, but as an image; a clip of the wrong kind is null just like a missing
    // one.
    EXPECT_EQ(engine::loadAudioClip("Images/icon_mypage_on"), nullptr);

    src.play();  // no clip: nothing plays
    EXPECT_FALSE(src.isPlaying());

    src.setClip(bgm1);
    src.setLoop(true);
    src.setVolume(0.5f);
    src.play();
    src.play();  // again from the start
    src.playOneShot(se2);
    src.playOneShot(se2);
    EXPECT_TRUE(src.isPlaying());
    EXPECT_EQ(src.clip(), bgm1);  // one-shots leave the clip alone

    const auto& rec = *backends.audio;
    // One source keeps one voice: the second play() restarts it, which is why plays is 2 while the
    // map has one entry. One-shots are recorded in a list of their own.
    ASSERT_EQ(rec.voices().size(), 1u);
    const auto& voice = rec.voices().begin()->second;
    EXPECT_EQ(voice.clip, "bgm1");
    EXPECT_EQ(voice.plays, 2);
    EXPECT_TRUE(voice.loop);
    EXPECT_FLOAT_EQ(voice.volume, 0.5f);
    ASSERT_EQ(rec.oneShots().size(), 2u);
    EXPECT_EQ(rec.oneShots()[0].clip, "se2");
    EXPECT_TRUE(voice.playing);  // the one-shots did not stop the clip

    src.stop();
    EXPECT_FALSE(src.isPlaying());
    EXPECT_FALSE(rec.voices().begin()->second.playing);
}

}  // namespace
