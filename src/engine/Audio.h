// Audio clips and the backend that plays them.
//
// Two backends implement AudioBackend: a recorder (the headless host and
// tests) and SDL2_mixer (real playback). Audio source components (see
// AudioSource.h) talk to the backend through voices: one voice per source for
// its clip, plus fire-and-forget one-shots that overlap it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace engine {

// A sound loaded by resource path ("Audio/bgm1"): its name is the last part
// of the path ("bgm1").
struct AudioClip {
    std::string name;
    std::string resourcePath;
    std::filesystem::path file;
};

class AudioBackend {
public:
    using VoiceId = std::uint64_t;
    virtual ~AudioBackend() = default;

    // A voice for one audio source; released with releaseVoice.
    virtual VoiceId createVoice() = 0;
    virtual void releaseVoice(VoiceId voice) = 0;
    // Plays `clip` on the voice from its start, replacing what it played.
    virtual void play(VoiceId voice, const AudioClip& clip, bool loop, float volume) = 0;
    virtual void stop(VoiceId voice) = 0;
    virtual bool isPlaying(VoiceId voice) const = 0;
    virtual void setVolume(VoiceId voice, float volume) = 0;
    // Plays `clip` once, overlapping whatever else plays.
    virtual void playOneShot(const AudioClip& clip, float volume) = 0;
};

}  // namespace engine
