/*
 * Loads clips and drives one backend voice per source. The flag, the counters and the volume
 * change whether or not a backend exists, and sound calls follow only when one does. A voice id
 * means something just to the backend that made it, so each use of voice_ first checks that
 * voiceOwner_ is still the current backend.
 */
#include "engine/AudioSource.h"

#include <algorithm>
#include <cmath>

#include "engine/Engine.h"
#include "engine/Trace.h"

namespace engine {

AudioClipRef loadAudioClip(std::string_view resourcePath) {
    const auto& file = Engine::current().resources().findFileCached(resourcePath, ResourceKind::AudioClip);
    if (!file) return nullptr;
    auto clip = std::make_shared<AudioClip>();
    const auto slash = resourcePath.find_last_of('/');
    // "Audio/bgm1" gives the name "bgm1"; a path without a slash is the name as a whole.
    clip->name = std::string(slash == std::string_view::npos ? resourcePath : resourcePath.substr(slash + 1));
    clip->resourcePath = std::string(resourcePath);
    clip->file = *file;
    return clip;
}

AudioBackend* AudioSource::backend() const {
    Engine* e = Engine::currentOrNull();
    return e != nullptr ? e->audio() : nullptr;
}

void AudioSource::setVolume(float v) {
    // NaN needs its own case, since clamp would hand it back unchanged.
    volume_ = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    if (AudioBackend* b = backend(); b != nullptr && voice_ != 0 && voiceOwner_ == b) b->setVolume(voice_, volume_);
}

void AudioSource::play() {
    if (!clip_) return;
    ++playCount_;
    playing_ = true;
    if (traceEnabled()) {
        trace("audio", {{"source", objectName()},
                        {"action", "play"},
                        {"clip", clip_->name},
                        {"loop", loop_},
                        {"volume", volume_}});
    }
    AudioBackend* b = backend();
    if (b == nullptr) return;
    // The voice is made at the first play and then reused. The loop flag reaches the backend only
    // here, so setLoop() takes effect at the next play().
    if (voice_ == 0 || voiceOwner_ != b) {
        voice_ = b->createVoice();
        voiceOwner_ = b;
    }
    b->play(voice_, *clip_, loop_, volume_);
}

void AudioSource::stop() {
    const bool was = playing_;
    playing_ = false;
    if (traceEnabled() && was) trace("audio", {{"source", objectName()}, {"action", "stop"}});
    if (AudioBackend* b = backend(); b != nullptr && voice_ != 0 && voiceOwner_ == b) b->stop(voice_);
}

bool AudioSource::isPlaying() const {
    // playing_ stays true when a clip runs out, so the backend has the last word; without a usable
    // voice the source counts as playing until stop().
    if (!playing_) return false;
    if (AudioBackend* b = backend(); b != nullptr && voice_ != 0 && voiceOwner_ == b) return b->isPlaying(voice_);
    return playing_;
}

void AudioSource::playOneShot(const AudioClipRef& c, float volumeScale) {
    if (!c) return;
    ++oneShotCount_;
    lastOneShot_ = c->name;
    // Volume 0.5 with scale 0.5 gives 0.25; 0.8 with scale 2 is capped at 1.
    const float v = std::clamp(volume_ * volumeScale, 0.0f, 1.0f);
    if (traceEnabled()) {
        trace("audio", {{"source", objectName()}, {"action", "one_shot"}, {"clip", c->name}, {"volume", v}});
    }
    if (AudioBackend* b = backend()) b->playOneShot(*c, v);
}

void AudioSource::OnDestroy() {
    if (AudioBackend* b = backend(); b != nullptr && voice_ != 0 && voiceOwner_ == b) b->releaseVoice(voice_);
    voice_ = 0;
    voiceOwner_ = nullptr;
}

}  // namespace engine
