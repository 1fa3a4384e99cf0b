// Real playback of the engine's audio through SDL2_mixer.
//
// Each voice (one per audio source) owns a mixer channel of its own, so a
// source's clip, loop and volume never disturb another's. One-shots play on
// a separate pool of channels and overlap everything else; when the pool is
// full the oldest one-shot makes room. Clips are decoded once per file and
// kept until the backend goes away.
//
// The slow work is done on a loader thread of the backend's own, never on
// the caller's: opening the sound libraries and the device, and decoding a
// clip and converting it to the device's format (a music track of some
// seconds takes tens of milliseconds). A play of a clip that is not decoded
// yet is noted on its voice and the loader starts it as soon as the clip is
// ready; a later play, stop or release of the voice meanwhile replaces the
// note, so the voice plays what it was last asked to. Until then the voice
// counts as playing. A one-shot of a clip not decoded yet sounds once it is.
// The mixer's own calls (start, halt, volume of a channel) are quick and
// happen at once. The loader's log lines are written on the caller's thread
// with its next call (or by finishLoading()).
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

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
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
        int outputChannels = 2;  // stereo
        // Device buffer: latency against underruns and wake-ups. 2,048 frames
        // are 46 ms at 44.1 kHz: effects still follow a tap at once to the
        // ear, and the mixing thread wakes half as often as with 1,024 while
        // the music plays on a still page.
        int bufferFrames = 2048;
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

    // Waits until the loader has done everything asked of it so far (the
    // device opened, every clip asked for decoded and started), then writes
    // its log lines. For tests and tools that look at the state next.
    void finishLoading();

    // Whether the device is open (it opens with the first playback).
    bool deviceOpen() const;
    // Whether opening the device failed: the backend is silent for good.
    bool silent() const;
    // One-shots sounding right now (not those waiting for their clip).
    int oneShotsPlaying() const;
    // Files decoded so far (each once, however often it plays).
    std::size_t cachedClips() const;

private:
    enum class State { Closed, Opening, Open, Failed };
    struct Voice {
        int channel = -1;  // mixer channel, given on the first playback
        float volume = 1.0f;
        bool loop = false;
        // The clip the voice is to play once the loader has decoded it.
        std::optional<std::filesystem::path> waiting;
        std::string waitingName;
    };
    struct WaitingShot {
        std::filesystem::path file;
        float volume = 1.0f;
        std::string name;
    };
    struct Load {
        std::filesystem::path file;
        std::string name;
    };

    // Asks the loader for `clip` (once per file) and, when the device is
    // still closed, to open it first. Called with mutex_ held.
    void requestLoad(const engine::AudioClip& clip);
    void loaderMain();
    bool openDevice();  // the loader only
    Mix_Chunk* decode(const Load& load);
    void noDevice(const std::string& why);
    void closeDevice();
    // With mutex_ held and the device open:
    void startVoice(Voice& v, Mix_Chunk* chunk, const std::string& name);
    void startOneShot(Mix_Chunk* chunk, float volume, const std::string& name);
    int takeVoiceChannel();
    void growVoiceChannels();
    // Log lines of the loader, written on the caller's thread.
    void logLater(bool error, std::string line);
    void writeLog();

    Options options_;
    const SdlLibrary* lib_ = nullptr;  // the sound libraries, once opened
    mutable std::mutex mutex_;         // guards everything below
    std::condition_variable wake_;     // the loader has work, or stops
    std::condition_variable idle_;     // the loader has done its work
    State state_ = State::Closed;
    std::unordered_map<VoiceId, Voice> voices_;
    VoiceId nextVoice_ = 1;
    // Channels [0, voiceChannels_) belong to voices; the one-shot pool follows.
    int voiceChannels_ = 0;
    std::vector<int> freeVoiceChannels_;
    // Decoded clips by file; null marks a file that failed (already logged).
    std::map<std::filesystem::path, Mix_Chunk*> chunks_;
    std::deque<Load> loads_;                 // asked for, not decoded yet
    std::set<std::filesystem::path> asked_;  // in loads_ or being decoded
    std::vector<WaitingShot> waitingShots_;
    bool loading_ = false;  // the loader works on something
    bool stopping_ = false;
    std::vector<std::pair<bool, std::string>> logLines_;  // (error, line)
    std::atomic<bool> hasLogLines_{false};
    std::thread loader_;
};

}  // namespace platform::sdl_audio
