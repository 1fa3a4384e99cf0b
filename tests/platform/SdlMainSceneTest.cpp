// The client's main scene as the desktop host runs it: the shipped clips
// played through the SDL2_mixer backend (on SDL's dummy driver), driven by
// page messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "engine/AudioSource.h"
#include "platform/sdl_audio/SdlAudioBackend.h"
#include "support/ClientFixture.h"

namespace {

class SdlMainSceneTest : public testsupport::ClientTest {
protected:
    SdlMainSceneTest() {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        const char* src = std::getenv("QUORVEL_SOURCE_DIR");
        engine.resources().setRoot(std::filesystem::path(src != nullptr ? src : ".") / "resources");
        auto sdl = std::make_unique<platform::sdl_audio::SdlAudioBackend>();
        audio = sdl.get();
        engine.setAudioBackend(std::move(sdl));
        backends.audio = nullptr;  // the recorder is gone
    }

    engine::AudioSource& source(const char* object) {
        engine::SceneObject* o = engine.scene().find(object);
        EXPECT_NE(o, nullptr) << object;
        auto* s = o != nullptr ? o->getComponent<engine::AudioSource>() : nullptr;
        EXPECT_NE(s, nullptr) << object;
        return *s;
    }

    platform::sdl_audio::SdlAudioBackend* audio = nullptr;
};

TEST_F(SdlMainSceneTest, MusicStartsAtOnceAndFollowsThePagesCues) {
    buildScene();
    audio->finishLoading();
    EXPECT_TRUE(audio->deviceOpen());
    auto& music = source("AudioManager");
    ASSERT_TRUE(music.clip());
    EXPECT_EQ(music.clip()->name, "bgm1");
    EXPECT_TRUE(music.isPlaying());

    // A track's first play decodes it off the frame: it plays from the cue
    // on, and still once it is decoded.
    message("bgm:3");
    EXPECT_EQ(music.clip()->name, "bgm3");
    EXPECT_TRUE(music.isPlaying());
    audio->finishLoading();
    EXPECT_TRUE(music.isPlaying());
    EXPECT_EQ(audio->cachedClips(), 2u);
    message("bgm:0");
    EXPECT_FALSE(music.isPlaying());
    message("bgm:10");
    EXPECT_EQ(music.clip()->name, "bgm10");
    EXPECT_TRUE(music.isPlaying());
    audio->finishLoading();
    EXPECT_TRUE(music.isPlaying());
    // Back to a track played before: no decode, at once.
    message("bgm:3");
    EXPECT_TRUE(music.isPlaying());
    EXPECT_EQ(audio->cachedClips(), 3u);
    EXPECT_TRUE(log.errors().empty()) << log.errors()[0];
}

TEST_F(SdlMainSceneTest, TwoEffectsInOneFrameSoundTogetherOverTheMusic) {
    buildScene();
    backends.webView->deliverMessage("se:1");
    backends.webView->deliverMessage("se:5");
    frames(1);
    audio->finishLoading();
    EXPECT_EQ(audio->oneShotsPlaying(), 2);
    EXPECT_TRUE(source("AudioManager").isPlaying());
    // The effect player's own clip is left as it was.
    EXPECT_EQ(source("SEManager").clip()->name, "se1");
}

}  // namespace
