/*
 * Stands in for a sound device by keeping state in memory: a map from voice id to its last
 * settings, and a bounded queue of one-shots. Calls with an unknown or released id change nothing.
 */
#include "platform/headless/RecordingAudioBackend.h"

namespace platform::headless {

engine::AudioBackend::VoiceId RecordingAudioBackend::createVoice() {
    const VoiceId id = next_++;
    // Indexing alone inserts a default Voice, so the voice is listed before it first plays.
    voices_[id];
    return id;
}

void RecordingAudioBackend::releaseVoice(VoiceId voice) { voices_.erase(voice); }

void RecordingAudioBackend::play(VoiceId voice, const engine::AudioClip& clip, bool loop, float volume) {
    auto it = voices_.find(voice);
    if (it == voices_.end()) return;
    it->second.clip = clip.name;
    it->second.playing = true;
    it->second.loop = loop;
    it->second.volume = volume;
    ++it->second.plays;
}

// Only the playing flag changes; clip, loop and volume stay readable.
void RecordingAudioBackend::stop(VoiceId voice) {
    if (auto it = voices_.find(voice); it != voices_.end()) it->second.playing = false;
}

bool RecordingAudioBackend::isPlaying(VoiceId voice) const {
    auto it = voices_.find(voice);
    return it != voices_.end() && it->second.playing;
}

void RecordingAudioBackend::setVolume(VoiceId voice, float volume) {
    if (auto it = voices_.find(voice); it != voices_.end()) it->second.volume = volume;
}

void RecordingAudioBackend::playOneShot(const engine::AudioClip& clip, float volume) {
    ++oneShotCount_;
    oneShots_.push_back({clip.name, volume});
    // Drops the oldest entry while the total keeps counting: after 600 one-shots the queue holds
    // the last 512.
    if (oneShots_.size() > kHistory) oneShots_.pop_front();
}

}  // namespace platform::headless
