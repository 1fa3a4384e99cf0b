// Real playback of the engine's audio through SDL2_mixer.
//
// Each voice (one per audio source) owns a mixer channel of its own, so a
// source's clip, loop and volume never disturb another's. One-shots play on
// a separate pool of channels and overlap everything else; when the pool is
// full the oldest one-shot makes room. Clips are decoded once per file and
// kept until the backend goes away.
//
// The audio device is opened on the first playback, not at construction, so
// a host that never plays a sound never touches the sound system. When no
// device can be opened the backend logs one error line and stays silent:
// every call still works and nothing plays. SDL_mixer's channels are
// process-wide, so one backend holds the device at a time; a second one
// that wants to play while the first lives stays silent (with an error line).
// The sound libraries themselves are opened while the program runs, not
// linked in (SdlLibrary.h); without them the backend is silent too, with
// one error line.
#pragma once

#include <filesystem>
#include <map>
#include <unordered_map>
#include <vector>

#include "engine/Audio.h"

struct Mix_Chunk;

namespace platform::sdl_audio {

struct SdlLibrary;

class SdlAudioBackend final : public engine::AudioBackend {
public:
    struct Options {
        int frequency = 44100;
        int outputChannels = 2;    // stereo
        int bufferFrames = 1024;   // device buffer: latency against underruns
        int oneShotChannels = 16;  // effects that can sound at once
    };

    SdlAudioBackend();
    explicit SdlAudioBackend(Options options);
    // Starts opening the sound libraries on a thread of their own, so that
    // the first playback finds them open (they load on that playback
    // otherwise).
    static void preload();
    ~SdlAudioBackend() override;
    SdlAudioBackend(const SdlAudioBackend&) = delete;
    SdlAudioBackend& operator=(const SdlAudioBackend&) = delete;

    VoiceId createVoice() override;
    void releaseVoice(VoiceId voice) override;
    void play(VoiceId voice, const engine::AudioClip& clip, bool loop, float volume) override;
    void stop(VoiceId voice) override;
    bool isPlaying(VoiceId voice) const override;
    void setVolume(VoiceId voice, float volume) override;
    void playOneShot(const engine::AudioClip& clip, float volume) override;

    // Whether the device is open (it opens on the first playback).
    bool deviceOpen() const { return state_ == State::Open; }
    // Whether opening the device failed: the backend is silent for good.
    bool silent() const { return state_ == State::Failed; }
    // One-shots sounding right now.
    int oneShotsPlaying() const;
    // Files decoded so far (each once, however often it plays).
    std::size_t cachedClips() const { return chunks_.size(); }

private:
    enum class State { Closed, Open, Failed };
    struct Voice {
        int channel = -1;  // mixer channel, given on the first playback
        float volume = 1.0f;
    };

    bool ensureDevice();
    void noDevice(const std::string& why);
    void closeDevice();
    Mix_Chunk* chunkFor(const engine::AudioClip& clip);
    int takeVoiceChannel();
    void growVoiceChannels();

    Options options_;
    const SdlLibrary* lib_ = nullptr;  // the sound libraries, once opened
    State state_ = State::Closed;
    std::unordered_map<VoiceId, Voice> voices_;
    VoiceId nextVoice_ = 1;
    // Channels [0, voiceChannels_) belong to voices; the one-shot pool follows.
    int voiceChannels_ = 0;
    std::vector<int> freeVoiceChannels_;
    // Decoded clips by file; null marks a file that failed (already logged).
    std::map<std::filesystem::path, Mix_Chunk*> chunks_;
};

}  // namespace platform::sdl_audio
