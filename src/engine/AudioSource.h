// The audio source component: plays one clip at a time on its own voice
// (from the start, looping or not, at its volume) and one-shot sounds that
// overlap it without changing its clip. Sound goes to the engine's audio
// backend; without one the source keeps its state and plays nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/Audio.h"
#include "engine/Component.h"

namespace engine {

using AudioClipRef = std::shared_ptr<const AudioClip>;

// The clip at a resource path ("Audio/bgm1"), or null when there is no
// audio file there.
AudioClipRef loadAudioClip(std::string_view resourcePath);

class AudioSource : public Component {
public:
    const AudioClipRef& clip() const { return clip_; }
    void setClip(AudioClipRef c) { clip_ = std::move(c); }
    bool loop() const { return loop_; }
    void setLoop(bool on) { loop_ = on; }
    float volume() const { return volume_; }
    void setVolume(float v);

    // Plays the clip from its start, replacing what this source played.
    // Without a clip nothing plays.
    void play();
    void stop();
    bool isPlaying() const;
    // Plays `c` once over whatever plays; the source's clip stays as it is.
    void playOneShot(const AudioClipRef& c, float volumeScale = 1.0f);

    // For snapshots: how often play() started the clip, and the one-shots.
    std::uint64_t playCount() const { return playCount_; }
    std::uint64_t oneShotCount() const { return oneShotCount_; }
    const std::string& lastOneShot() const { return lastOneShot_; }

protected:
    void OnDestroy() override;

private:
    AudioBackend* backend() const;
    AudioClipRef clip_;
    bool loop_ = false;
    float volume_ = 1.0f;
    bool playing_ = false;
    AudioBackend::VoiceId voice_ = 0;
    AudioBackend* voiceOwner_ = nullptr;
    std::uint64_t playCount_ = 0;
    std::uint64_t oneShotCount_ = 0;
    std::string lastOneShot_;
};

}  // namespace engine
