// The SDL2_mixer backend on SDL's dummy driver (it consumes audio in real
// time but plays nothing) and, to check what reaches the device, on the disk
// driver (it writes the mixed samples to a file). Clips decode on the
// backend's loader thread: finishLoading() waits for it before a check of
// what the device does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "platform/sdl_audio/SdlAudioBackend.h"

namespace {

using platform::sdl_audio::SdlAudioBackend;
using namespace std::chrono_literals;

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// Waits (bounded) for a condition that the audio thread makes true.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 3000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return cond();
}

// A 16-bit mono WAV of a sine tone.
void writeToneWav(const std::filesystem::path& file, double seconds, double hz = 440.0) {
    const int rate = 22050;
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    std::ofstream out(file, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + frames * 2);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(frames * 2);
    for (std::uint32_t i = 0; i < frames; ++i) {
        auto s = static_cast<std::int16_t>(12000 * std::sin(2 * 3.14159265358979 * hz * i / rate));
        out.write(reinterpret_cast<const char*>(&s), 2);
    }
}

engine::AudioClip clipOf(const std::filesystem::path& file) {
    return {file.stem().string(), "Audio/" + file.stem().string(), file};
}

class SdlAudioBackendTest : public ::testing::Test {
protected:
    SdlAudioBackendTest() {
        engine_.log().setStderr(false);
        dir_ =
            std::filesystem::temp_directory_path() / ("quorvel_sdl_audio_" + std::to_string(getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        shortTone_ = dir_ / "blip.wav";
        longTone_ = dir_ / "hum.wav";
        writeToneWav(shortTone_, 0.05);
        writeToneWav(longTone_, 3.0, 220.0);
    }
    ~SdlAudioBackendTest() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    static engine::AudioClip shipped(const std::string& name) {
        const char* src = std::getenv("QUORVEL_SOURCE_DIR");
        return clipOf(std::filesystem::path(src != nullptr ? src : ".") / "resources" / "Audio" / (name + ".ogg"));
    }

    ScopedEnv driver_{"SDL_AUDIODRIVER", "dummy"};
    engine::Engine engine_;
    engine::LogCapture log_;
    std::filesystem::path dir_, shortTone_, longTone_;
};

TEST_F(SdlAudioBackendTest, OpensTheDeviceOnFirstPlaybackAndPlaysStopsAndReplaces) {
    SdlAudioBackend audio;
    auto voice = audio.createVoice();
    EXPECT_FALSE(audio.deviceOpen());
    EXPECT_FALSE(audio.isPlaying(voice));

    audio.play(voice, shipped("bgm1"), true, 0.8f);
    // Playing from the call on, while the loader opens the device and
    // decodes the clip.
    EXPECT_TRUE(audio.isPlaying(voice));
    audio.finishLoading();
    EXPECT_TRUE(audio.deviceOpen());
    EXPECT_TRUE(audio.isPlaying(voice));
    EXPECT_EQ(audio.cachedClips(), 1u);

    audio.stop(voice);
    EXPECT_FALSE(audio.isPlaying(voice));

    // Playing again replaces: the voice plays the short clip and then ends.
    audio.play(voice, shipped("bgm2"), true, 0.8f);
    audio.play(voice, clipOf(shortTone_), false, 0.8f);
    EXPECT_TRUE(eventually([&] { return !audio.isPlaying(voice); }));
    EXPECT_TRUE(log_.errors().empty());
}

TEST_F(SdlAudioBackendTest, ALoopingVoiceOutlastsItsClipAndAOnceVoiceEnds) {
    SdlAudioBackend audio;
    auto once = audio.createVoice();
    auto looping = audio.createVoice();
    audio.play(once, clipOf(shortTone_), false, 1.0f);
    audio.play(looping, clipOf(shortTone_), true, 1.0f);
    ASSERT_TRUE(eventually([&] { return !audio.isPlaying(once); }));
    // Several lengths of the clip later the looping voice still sounds.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(audio.isPlaying(looping));
}

TEST_F(SdlAudioBackendTest, OneShotsOverlapEachOtherAndLeaveTheVoiceAlone) {
    SdlAudioBackend audio;
    auto music = audio.createVoice();
    audio.play(music, shipped("bgm3"), true, 0.5f);
    // The same clip twice sounds twice, on top of the music.
    audio.playOneShot(clipOf(longTone_), 1.0f);
    audio.playOneShot(clipOf(longTone_), 1.0f);
    audio.playOneShot(clipOf(shortTone_), 1.0f);
    audio.finishLoading();
    EXPECT_EQ(audio.oneShotsPlaying(), 3);
    EXPECT_TRUE(audio.isPlaying(music));
    // One decode per file, however often it plays.
    EXPECT_EQ(audio.cachedClips(), 3u);
    // One-shots end by themselves; the music goes on.
    EXPECT_TRUE(eventually([&] { return audio.oneShotsPlaying() == 2; }));
    EXPECT_TRUE(audio.isPlaying(music));
}

TEST_F(SdlAudioBackendTest, AFullOneShotPoolMakesRoomWithTheOldest) {
    SdlAudioBackend audio({.oneShotChannels = 2});
    for (int i = 0; i < 5; ++i) audio.playOneShot(clipOf(longTone_), 1.0f);
    audio.finishLoading();
    EXPECT_EQ(audio.oneShotsPlaying(), 2);
    EXPECT_TRUE(log_.errors().empty());
}

// Voices beyond the first channels get channels of their own; the ones
// already playing are not disturbed, and one-shots still have their pool.
TEST_F(SdlAudioBackendTest, ManyVoicesEachKeepTheirOwnChannel) {
    SdlAudioBackend audio({.oneShotChannels = 2});
    std::vector<engine::AudioBackend::VoiceId> voices;
    for (int i = 0; i < 20; ++i) {
        voices.push_back(audio.createVoice());
        audio.play(voices.back(), clipOf(longTone_), true, 0.1f);
    }
    audio.finishLoading();
    for (auto v : voices) EXPECT_TRUE(audio.isPlaying(v)) << "voice " << v;
    audio.playOneShot(clipOf(longTone_), 1.0f);
    audio.playOneShot(clipOf(longTone_), 1.0f);
    EXPECT_EQ(audio.oneShotsPlaying(), 2);
    for (auto v : voices) EXPECT_TRUE(audio.isPlaying(v)) << "voice " << v;

    // A released voice's channel goes to the next voice, silently.
    audio.releaseVoice(voices[3]);
    EXPECT_FALSE(audio.isPlaying(voices[3]));
    auto fresh = audio.createVoice();
    EXPECT_FALSE(audio.isPlaying(fresh));
    audio.play(fresh, clipOf(longTone_), false, 0.1f);
    EXPECT_TRUE(audio.isPlaying(fresh));
    for (std::size_t i = 0; i < voices.size(); ++i) {
        if (i != 3) {
            EXPECT_TRUE(audio.isPlaying(voices[i])) << "voice " << voices[i];
        }
    }
}

TEST_F(SdlAudioBackendTest, AClipThatCannotLoadIsOneErrorLineAndSilence) {
    std::ofstream(dir_ / "broken.ogg") << "this is not audio";
    struct Case {
        const char* what;
        engine::AudioClip clip;
    };
    const std::vector<Case> cases{
        {"missing file", clipOf(dir_ / "nowhere.ogg")},
        {"not audio", clipOf(dir_ / "broken.ogg")},
        {"no file", {"bgm7", "Audio/bgm7", {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log_.clear();
        SdlAudioBackend audio;
        auto voice = audio.createVoice();
        audio.play(voice, shipped("bgm1"), true, 1.0f);
        // The bad clip replaces what played, logs once, and plays nothing.
        audio.play(voice, c.clip, true, 1.0f);
        audio.play(voice, c.clip, true, 1.0f);
        audio.playOneShot(c.clip, 1.0f);
        audio.finishLoading();
        EXPECT_FALSE(audio.isPlaying(voice));
        EXPECT_EQ(audio.oneShotsPlaying(), 0);
        ASSERT_EQ(log_.errors().size(), 1u);
        EXPECT_NE(log_.errors()[0].find(c.clip.name), std::string::npos) << log_.errors()[0];
        // Good clips still play.
        audio.play(voice, shipped("bgm1"), true, 1.0f);
        EXPECT_TRUE(audio.isPlaying(voice));
    }
}

TEST_F(SdlAudioBackendTest, WithoutAnAudioDeviceTheBackendIsSilentAfterOneNote) {
    ScopedEnv noDevice("SDL_AUDIODRIVER", "no_such_driver");
    SdlAudioBackend audio;
    auto voice = audio.createVoice();
    audio.play(voice, shipped("bgm1"), true, 1.0f);
    audio.playOneShot(shipped("se1"), 1.0f);
    audio.setVolume(voice, 0.5f);
    audio.play(voice, shipped("bgm2"), false, 1.0f);
    audio.stop(voice);
    audio.releaseVoice(voice);
    audio.finishLoading();
    EXPECT_TRUE(audio.silent());
    EXPECT_FALSE(audio.isPlaying(voice));
    EXPECT_EQ(audio.oneShotsPlaying(), 0);
    // A machine without sound is no error: one information line says so.
    EXPECT_TRUE(log_.errors().empty()) << log_.errors()[0];
    ASSERT_EQ(log_.infos().size(), 1u);
    EXPECT_NE(log_.infos()[0].find("no sound device"), std::string::npos) << log_.infos()[0];
    EXPECT_NE(log_.infos()[0].find("sound is off"), std::string::npos) << log_.infos()[0];
}

TEST_F(SdlAudioBackendTest, ASecondBackendStaysSilentWhileTheFirstHoldsTheDevice) {
    SdlAudioBackend first;
    auto a = first.createVoice();
    first.play(a, clipOf(longTone_), true, 1.0f);
    first.finishLoading();
    {
        SdlAudioBackend second;
        auto b = second.createVoice();
        second.play(b, clipOf(longTone_), true, 1.0f);
        second.finishLoading();
        EXPECT_TRUE(second.silent());
        EXPECT_FALSE(second.isPlaying(b));
    }
    // The second one going away leaves the first's device and channels alone.
    EXPECT_TRUE(first.isPlaying(a));
    EXPECT_EQ(log_.errors().size(), 1u);
}

// Asked again while its clip still decodes, a voice plays what it was last
// asked to: the tracks asked for on the way are decoded, none of them starts.
TEST_F(SdlAudioBackendTest, AVoiceAskedAgainWhileItsClipLoadsPlaysTheLastAsk) {
    SdlAudioBackend audio;
    auto voice = audio.createVoice();
    auto other = audio.createVoice();
    audio.play(voice, shipped("bgm4"), true, 1.0f);
    audio.play(voice, shipped("bgm5"), true, 1.0f);
    audio.play(voice, clipOf(shortTone_), false, 1.0f);
    // Stopped or released before its clip is ready, a voice stays silent.
    audio.play(other, shipped("bgm6"), true, 1.0f);
    audio.stop(other);
    auto gone = audio.createVoice();
    audio.play(gone, shipped("bgm7"), true, 1.0f);
    audio.releaseVoice(gone);
    audio.finishLoading();
    EXPECT_EQ(audio.cachedClips(), 5u);
    EXPECT_FALSE(audio.isPlaying(other));
    EXPECT_FALSE(audio.isPlaying(gone));
    // The short clip, played once, ends; a looping track would not.
    EXPECT_TRUE(eventually([&] { return !audio.isPlaying(voice); }));
    EXPECT_TRUE(log_.errors().empty()) << log_.errors()[0];
}

// Every shipped clip decodes.
TEST_F(SdlAudioBackendTest, EveryShippedClipLoads) {
    SdlAudioBackend audio;
    for (int n = 1; n <= 10; ++n) audio.playOneShot(shipped("bgm" + std::to_string(n)), 0.0f);
    for (int n = 1; n <= 5; ++n) audio.playOneShot(shipped("se" + std::to_string(n)), 0.0f);
    audio.finishLoading();
    EXPECT_EQ(audio.cachedClips(), 15u);
    EXPECT_TRUE(log_.errors().empty()) << log_.errors()[0];
}

// What reaches the device, through SDL's disk driver: the mixed samples of a
// loud voice are not silent, those of a voice at volume 0 or stopped are.
class SdlAudioOutputTest : public SdlAudioBackendTest {
protected:
    SdlAudioOutputTest() { writeToneWav(silence_, 1.0, 0.0); }
    std::filesystem::path silence_ = dir_ / "silence.wav";

    // Plays `clip` on a fresh backend and returns the largest sample written.
    int peakOutput(const std::function<void(SdlAudioBackend&, engine::AudioBackend::VoiceId)>& drive) {
        auto raw = dir_ / "out.raw";
        std::filesystem::remove(raw);
        ScopedEnv disk("SDL_AUDIODRIVER", "disk");
        ScopedEnv file("SDL_DISKAUDIOFILE", raw.string());
        {
            SdlAudioBackend audio({.frequency = 22050, .outputChannels = 1, .bufferFrames = 512});
            auto voice = audio.createVoice();
            drive(audio, voice);
            // Let a few buffers of mixed output reach the file.
            eventually([&] {
                std::error_code ec;
                const auto size = std::filesystem::file_size(raw, ec);
                return !ec && size > 8 * 1024;
            });
        }
        std::ifstream in(raw, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_GT(bytes.size(), 8u * 1024) << "the disk driver wrote too little";
        int peak = 0;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            auto s = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                               (static_cast<unsigned char>(bytes[i + 1]) << 8));
            peak = std::max(peak, std::abs(int(s)));
        }
        return peak;
    }
};

TEST_F(SdlAudioOutputTest, SoundReachesTheDeviceAtTheVoicesVolume) {
    auto tone = clipOf(longTone_);
    int loud = peakOutput([&](SdlAudioBackend& a, auto v) { a.play(v, tone, true, 1.0f); });
    int quiet = peakOutput([&](SdlAudioBackend& a, auto v) { a.play(v, tone, true, 0.25f); });
    int muted = peakOutput([&](SdlAudioBackend& a, auto v) { a.play(v, tone, true, 0.0f); });
    int raised = peakOutput([&](SdlAudioBackend& a, auto v) {
        a.play(v, tone, true, 0.0f);
        a.setVolume(v, 1.0f);
    });
    // Stopped while still muted, so no sample can slip out before the stop.
    int stopped = peakOutput([&](SdlAudioBackend& a, auto v) {
        a.play(v, tone, true, 0.0f);
        a.stop(v);
        a.setVolume(v, 1.0f);
    });
    int oneShot = peakOutput([&](SdlAudioBackend& a, auto) { a.playOneShot(tone, 1.0f); });
    // Replaced by a silent clip before the tone was decoded: the tone never sounds.
    int replaced = peakOutput([&](SdlAudioBackend& a, auto v) {
        a.play(v, tone, true, 1.0f);
        a.play(v, clipOf(silence_), true, 1.0f);
    });
    EXPECT_GT(loud, 6000);
    EXPECT_GT(quiet, 1000);
    EXPECT_LT(quiet, loud / 2);
    EXPECT_EQ(muted, 0);
    EXPECT_GT(raised, 6000);
    EXPECT_EQ(stopped, 0);
    EXPECT_GT(oneShot, 6000);
    EXPECT_EQ(replaced, 0);
}

}  // namespace
