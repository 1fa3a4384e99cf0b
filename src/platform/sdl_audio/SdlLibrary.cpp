#include "platform/sdl_audio/SdlLibrary.h"

#include <memory>
#include <mutex>
#include <thread>

#include "engine/SharedLibrary.h"

namespace platform::sdl_audio {

namespace {

struct Loaded {
    SdlLibrary functions;
    bool ok = false;
    std::string why;
};

std::once_flag loadOnce;
Loaded loaded;

void load() {
    // Both stay open for the rest of the process (the mixer's threads may
    // still run while the program ends).
    static engine::SharedLibrary sdl("libSDL2-2.0.so.0");
    static engine::SharedLibrary mixer("libSDL2_mixer-2.0.so.0");
    if (!sdl.isOpen() || !mixer.isOpen()) {
        loaded.why = "the sound library cannot be opened (" + (sdl.isOpen() ? mixer.error() : sdl.error()) + ")";
        return;
    }
    SdlLibrary& f = loaded.functions;
    const bool ok = sdl.bind("SDL_SetHint", f.SetHint) & sdl.bind("SDL_InitSubSystem", f.InitSubSystem) &
                    sdl.bind("SDL_QuitSubSystem", f.QuitSubSystem) & sdl.bind("SDL_GetError", f.GetError) &
                    mixer.bind("Mix_Init", f.MixInit) & mixer.bind("Mix_Quit", f.MixQuit) &
                    mixer.bind("Mix_OpenAudio", f.OpenAudio) & mixer.bind("Mix_CloseAudio", f.CloseAudio) &
                    mixer.bind("Mix_AllocateChannels", f.AllocateChannels) &
                    mixer.bind("Mix_ReserveChannels", f.ReserveChannels) &
                    mixer.bind("Mix_GroupChannels", f.GroupChannels) &
                    mixer.bind("Mix_GroupAvailable", f.GroupAvailable) & mixer.bind("Mix_GroupOldest", f.GroupOldest) &
                    mixer.bind("Mix_HaltChannel", f.HaltChannel) & mixer.bind("Mix_Volume", f.Volume) &
                    mixer.bind("Mix_PlayChannel", f.PlayChannel) & mixer.bind("Mix_Playing", f.Playing) &
                    mixer.bind("Mix_LoadWAV", f.LoadWAV) & mixer.bind("Mix_FreeChunk", f.FreeChunk);
    if (!ok) {
        loaded.why = "the sound library lacks a function (" + (sdl.error().empty() ? mixer.error() : sdl.error()) + ")";
        return;
    }
    loaded.ok = true;
}

// The preloading thread, joined when the program ends so that it never
// outlives what it writes.
struct Preloader {
    std::thread thread;
    ~Preloader() {
        if (thread.joinable()) thread.join();
    }
};

}  // namespace

const SdlLibrary* sdlLibrary(std::string* why) {
    std::call_once(loadOnce, load);
    if (why != nullptr) *why = loaded.why;
    return loaded.ok ? &loaded.functions : nullptr;
}

void preloadSdlLibrary() {
    static Preloader preloader;
    static std::once_flag started;
    std::call_once(started, [] { preloader.thread = std::thread([] { sdlLibrary(); }); });
}

}  // namespace platform::sdl_audio
