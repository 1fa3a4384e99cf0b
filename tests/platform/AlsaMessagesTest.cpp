// ALSA's own messages become one line of the client's log.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "platform/sdl_audio/AlsaMessages.h"

namespace {

using Handler = void (*)(const char*, int, const char*, int, const char*, ...);

TEST(AlsaMessages, TheFirstBecomesOneLogLineAndTheRestAreCounted) {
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
    const auto before = platform::sdl_audio::alsaMessageCount();
    for (int i = 0; i < 8; ++i) (*current)("confmisc.c", 855, "parse_card", -2, "cannot find card '%s'", "0");
    EXPECT_EQ(platform::sdl_audio::alsaMessageCount() - before, 8u);
    if (before == 0) {
        ASSERT_EQ(log.errors().size(), 1u);
        EXPECT_NE(log.errors()[0].find("sound library (ALSA): cannot find card '0'"), std::string::npos)
            << log.errors()[0];
    } else {
        EXPECT_TRUE(log.errors().empty());  // the one line was written before
    }
    dlclose(lib);
}

}  // namespace
