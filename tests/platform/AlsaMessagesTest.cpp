// ALSA's own messages: held until the audio backend has tried the device
// (the first one for its note), then one information line; never an error.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "platform/sdl_audio/AlsaMessages.h"

namespace {

using Handler = void (*)(const char*, int, const char*, int, const char*, ...);

TEST(AlsaMessages, TheFirstIsHeldForTheBackendThenOneInformationLineAndTheRestAreCounted) {
    void* lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_NOLOAD);
    if (lib == nullptr) lib = dlopen("libasound.so.2", RTLD_NOW);
    if (lib == nullptr) GTEST_SKIP() << "no ALSA library here";
    engine::Engine engine;
    engine.log().setStderr(false);
    engine::LogCapture log;
    platform::sdl_audio::routeAlsaMessagesToLog();
    // ALSA reports through the handler it keeps in this variable.
    auto* current = static_cast<Handler*>(dlsym(lib, "snd_lib_error"));
    ASSERT_NE(current, nullptr);
    ASSERT_NE(*current, nullptr);
    for (int i = 0; i < 8; ++i) (*current)("confmisc.c", 855, "parse_card", -2, "cannot find card '%s'", "0");
    (*current)("pcm.c", 1, "snd_pcm_open", 0, "a later story");
    EXPECT_EQ(platform::sdl_audio::alsaMessageCount(), 9u);
    EXPECT_TRUE(log.lines().empty()) << "held until the backend has tried the device";
    EXPECT_EQ(platform::sdl_audio::takeHeldAlsaMessage(),
              "sound library (ALSA): cannot find card '0' (-2) in parse_card at confmisc.c:855");
    EXPECT_EQ(platform::sdl_audio::takeHeldAlsaMessage(), "") << "handed out once";
    (*current)("pcm.c", 2, "snd_pcm_open", 0, "after the device was tried");
    EXPECT_TRUE(log.lines().empty()) << "the held message was the one line";

    // Nothing held when the backend tries the device: the next message is
    // one information line, the rest are dropped.
    platform::sdl_audio::routeAlsaMessagesToLog();
    EXPECT_EQ(platform::sdl_audio::takeHeldAlsaMessage(), "");
    for (int i = 0; i < 3; ++i) (*current)("pcm.c", 3, "snd_pcm_write", -32, "underrun %d", i);
    EXPECT_EQ(platform::sdl_audio::alsaMessageCount(), 3u);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, engine::LogLevel::Info);
    EXPECT_NE(log.lines()[0].text.find("underrun 0"), std::string::npos) << log.lines()[0].text;
    dlclose(lib);
}

}  // namespace
