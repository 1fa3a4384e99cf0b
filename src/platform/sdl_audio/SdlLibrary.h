// SDL2 and SDL2_mixer, opened while the program runs instead of linked into
// it. The sound libraries and the codecs below them are some forty shared
// objects; linked in, the dynamic loader maps and relocates every one of
// them before main, and every later symbol lookup of the process walks past
// them. Opened here they load once, on a thread of their own when the host
// asks early (preloadSdlLibrary) or on the first playback, and stay out of
// the process's global symbol scope.
#pragma once

#include <SDL.h>
#include <SDL_mixer.h>

#include <string>

namespace platform::sdl_audio {

// The functions of the two libraries the audio backend calls.
struct SdlLibrary {
    SDL_bool(SDLCALL* SetHint)(const char*, const char*) = nullptr;
    int(SDLCALL* InitSubSystem)(Uint32) = nullptr;
    void(SDLCALL* QuitSubSystem)(Uint32) = nullptr;
    const char*(SDLCALL* GetError)() = nullptr;
    int(SDLCALL* MixInit)(int) = nullptr;
    void(SDLCALL* MixQuit)() = nullptr;
    int(SDLCALL* OpenAudio)(int, Uint16, int, int) = nullptr;
    void(SDLCALL* CloseAudio)() = nullptr;
    int(SDLCALL* AllocateChannels)(int) = nullptr;
    int(SDLCALL* ReserveChannels)(int) = nullptr;
    int(SDLCALL* GroupChannels)(int, int, int) = nullptr;
    int(SDLCALL* GroupAvailable)(int) = nullptr;
    int(SDLCALL* GroupOldest)(int) = nullptr;
    int(SDLCALL* HaltChannel)(int) = nullptr;
    int(SDLCALL* Volume)(int, int) = nullptr;
    int(SDLCALL* PlayChannel)(int, Mix_Chunk*, int) = nullptr;
    int(SDLCALL* Playing)(int) = nullptr;
    Mix_Chunk*(SDLCALL* LoadWAV)(const char*) = nullptr;
    void(SDLCALL* FreeChunk)(Mix_Chunk*) = nullptr;
    void(SDLCALL* TLSCleanup)() = nullptr;
};

// The libraries, opened on the first call (a call while another thread
// opens them waits for it); null when either cannot be opened or lacks a
// function, with the loader's reason in `why`. The answer is the same for
// the rest of the process.
const SdlLibrary* sdlLibrary(std::string* why = nullptr);

// Starts opening the libraries on a thread of its own and returns at once,
// so the host's start does not wait for them and the first playback finds
// them open. Calling it again does nothing.
void preloadSdlLibrary();

}  // namespace platform::sdl_audio
