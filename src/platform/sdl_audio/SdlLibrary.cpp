#include "platform/sdl_audio/SdlLibrary.h"

#include "engine/SharedLibrary.h"

namespace platform::sdl_audio {

namespace {

bool bindSdl(SdlLibrary& f, std::string& why) {
    // Both stay open for the rest of the process (the mixer's threads may
    // still run while the program ends).
    static engine::SharedLibrary sdl("libSDL2-2.0.so.0");
    static engine::SharedLibrary mixer("libSDL2_mixer-2.0.so.0");
    if (!sdl.isOpen() || !mixer.isOpen()) {
        why = "the sound library cannot be opened (" + (sdl.isOpen() ? mixer.error() : sdl.error()) + ")";
        return false;
    }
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
    // For the loader thread, which frees SDL's data for itself as it ends.
    const bool threads = sdl.bind("SDL_TLSCleanup", f.TLSCleanup);
    if (!ok || !threads)
        why = "the sound library lacks a function (" + (sdl.error().empty() ? mixer.error() : sdl.error()) + ")";
    return ok && threads;
}

// Made on first use, so no other file's start-up code can reach it unmade.
engine::LibraryFunctions<SdlLibrary>& functions() {
    static engine::LibraryFunctions<SdlLibrary> table(bindSdl);
    return table;
}

}  // namespace

const SdlLibrary* sdlLibrary(std::string* why) { return functions().get(why); }

void preloadSdlLibrary() { functions().preload(); }

}  // namespace platform::sdl_audio
