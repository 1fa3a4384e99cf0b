// The headless host's audio backend: plays nothing and records what would
// be heard (each voice's clip, whether it plays, loop and volume; every
// one-shot), so tests and snapshots can read it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "engine/Audio.h"

namespace platform::headless {

class RecordingAudioBackend : public engine::AudioBackend {
public:
    struct Voice {
        std::string clip;  // name of the clip last played, empty before
        bool playing = false;
        bool loop = false;
        float volume = 1.0f;
        int plays = 0;  // how often a clip was started from its beginning
    };
    struct OneShot {
        std::string clip;
        float volume = 1.0f;
    };

    VoiceId createVoice() override;
    void releaseVoice(VoiceId voice) override;
    void play(VoiceId voice, const engine::AudioClip& clip, bool loop, float volume) override;
    void stop(VoiceId voice) override;
    bool isPlaying(VoiceId voice) const override;
    void setVolume(VoiceId voice, float volume) override;
    void playOneShot(const engine::AudioClip& clip, float volume) override;

    const std::map<VoiceId, Voice>& voices() const { return voices_; }
    // The most recent kHistory one-shots, and how many played in all.
    static constexpr std::size_t kHistory = 512;
    const std::deque<OneShot>& oneShots() const { return oneShots_; }
    std::uint64_t oneShotCount() const { return oneShotCount_; }

private:
    std::map<VoiceId, Voice> voices_;
    std::deque<OneShot> oneShots_;
    std::uint64_t oneShotCount_ = 0;
    VoiceId next_ = 1;
};

}  // namespace platform::headless
