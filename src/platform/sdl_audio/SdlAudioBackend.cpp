/*
 * Maps voices and one-shots onto one row of mixer channels: voices at the front, the one-shot pool
 * right behind. play and playOneShot first pass through ensureDevice, which loads the libraries,
 * opens the device and lays out the channels; then chunkFor supplies the decoded clip and the
 * channel starts. The other voice calls never open the device and leave the mixer alone until it
 * is open. The state moves from Closed to Open or Failed, and a failed backend does not try again.
 * The channel layout changes only when the free voice channels run out.
 */
#include "platform/sdl_audio/SdlAudioBackend.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/Log.h"
#include "platform/sdl_audio/AlsaMessages.h"
#include "platform/sdl_audio/SdlLibrary.h"

namespace platform::sdl_audio {

namespace {

constexpr int kOneShotGroup = 1;
constexpr int kFirstVoiceChannels = 8;

// The one backend that holds SDL_mixer's process-wide channels.
const SdlAudioBackend* deviceHolder = nullptr;

// Turns a volume of 0 to 1 into the mixer's 0 to MIX_MAX_VOLUME (128): 0.5 gives 64, and 1.7 is
// capped to 128.
int mixerVolume(float volume) {
    if (!(volume > 0.0f)) return 0;  // also NaN
    return static_cast<int>(std::lround(std::min(volume, 1.0f) * MIX_MAX_VOLUME));
}

}  // namespace

SdlAudioBackend::SdlAudioBackend() : SdlAudioBackend(Options{}) {}

SdlAudioBackend::SdlAudioBackend(Options options) : options_(options) {
    // At least one channel, since the pool's last channel is computed as first + count - 1 and a
    // count of 0 would put it before the first.
    options_.oneShotChannels = std::max(1, options_.oneShotChannels);
}

SdlAudioBackend::~SdlAudioBackend() { closeDevice(); }

void SdlAudioBackend::preload() { preloadSdlLibrary(); }

// A machine without a sound device is a normal place to run (a server, a
// container): one note, not an error, with what SDL and the sound library
// below it said.
void SdlAudioBackend::noDevice(const std::string& why) {
    // Taking the message also ends the holding: if there was one, later ALSA messages are dropped;
    // if not, the next to arrive gets a log line of its own.
    const std::string alsa = takeHeldAlsaMessage();
    engine::logInfo("SdlAudioBackend: no sound device (" + why + (alsa.empty() ? "" : "; " + alsa) + "); sound is off");
}

bool SdlAudioBackend::ensureDevice() {
    if (state_ != State::Closed) return state_ == State::Open;
    // Set before the attempt, so each early return below leaves the backend failed and later
    // playbacks neither retry nor log again.
    state_ = State::Failed;
    if (deviceHolder != nullptr) {
        engine::logError("SdlAudioBackend: another audio backend holds the audio device; sound is off");
        return false;
    }
    std::string why;
    lib_ = sdlLibrary(&why);
    if (lib_ == nullptr) {
        engine::logError("SdlAudioBackend: " + why + "; sound is off");
        return false;
    }
    // The host owns the process's signals (Ctrl+C quits the app, not SDL).
    lib_->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (lib_->InitSubSystem(SDL_INIT_AUDIO) != 0) {
        noDevice(lib_->GetError());
        return false;
    }
    // Missing Ogg support does not stop the opening; clips in formats the mixer can still decode
    // play.
    if ((lib_->MixInit(MIX_INIT_OGG) & MIX_INIT_OGG) == 0) {
        engine::logError(std::string("SdlAudioBackend: Ogg Vorbis decoding is unavailable (") + lib_->GetError() + ")");
    }
    if (lib_->OpenAudio(options_.frequency, MIX_DEFAULT_FORMAT, options_.outputChannels, options_.bufferFrames) != 0) {
        noDevice(lib_->GetError());
        // Undoes the steps that had succeeded, in reverse order, because closeDevice does nothing
        // unless the state is Open.
        lib_->MixQuit();
        lib_->QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    voiceChannels_ = kFirstVoiceChannels;
    // With the default options, channels 0 to 7 go to voices and 8 to 23 form the one-shot pool.
    lib_->AllocateChannels(voiceChannels_ + options_.oneShotChannels);
    lib_->ReserveChannels(voiceChannels_);
    lib_->GroupChannels(voiceChannels_, voiceChannels_ + options_.oneShotChannels - 1, kOneShotGroup);
    freeVoiceChannels_.clear();
    // Pushed from high to low, so that taking from the back hands out channel 0 first.
    for (int ch = voiceChannels_ - 1; ch >= 0; --ch) freeVoiceChannels_.push_back(ch);
    // Claimed only once the device is open, so a backend that failed does not keep another from
    // trying.
    deviceHolder = this;
    state_ = State::Open;
    // What the sound library said while the device opened all the same.
    if (const std::string alsa = takeHeldAlsaMessage(); !alsa.empty())
        engine::logInfo(alsa + "; its further messages are not shown");
    return true;
}

void SdlAudioBackend::closeDevice() {
    if (state_ != State::Open) return;
    // Playback stops before the chunks it reads are freed, and the chunks are freed while the
    // mixer is still open.
    lib_->HaltChannel(-1);
    for (auto& [file, chunk] : chunks_) {
        if (chunk != nullptr) lib_->FreeChunk(chunk);
    }
    chunks_.clear();
    lib_->CloseAudio();
    lib_->MixQuit();
    lib_->QuitSubSystem(SDL_INIT_AUDIO);
    if (deviceHolder == this) deviceHolder = nullptr;
    state_ = State::Closed;
}

// Needs lib_, so callers go through ensureDevice first. The cache keeps ownership of the chunk;
// callers must not free it. Null means there is nothing to play.
Mix_Chunk* SdlAudioBackend::chunkFor(const engine::AudioClip& clip) {
    auto it = chunks_.find(clip.file);
    if (it != chunks_.end()) return it->second;
    Mix_Chunk* chunk = nullptr;
    if (clip.file.empty()) {
        engine::logError("SdlAudioBackend: clip " + clip.name + " has no file");
    } else {
        chunk = lib_->LoadWAV(clip.file.c_str());
        if (chunk == nullptr) {
            engine::logError("SdlAudioBackend: cannot load clip " + clip.name + " from " + clip.file.string() + " (" +
                             lib_->GetError() + ")");
        }
    }
    // A file that failed is remembered, so a clip played every frame logs once.
    chunks_.emplace(clip.file, chunk);
    return chunk;
}

void SdlAudioBackend::growVoiceChannels() {
    // The voice range doubles; the pool moves up behind it. One-shots still
    // sounding on channels that become voice channels are cut short.
    int oldCount = voiceChannels_;
    int newCount = oldCount * 2;
    // The channels must exist before they can be grouped. Growing from 8 voices with a pool of 16
    // gives 32 channels: 8 to 15 turn into voice channels and the pool becomes 16 to 31.
    lib_->AllocateChannels(newCount + options_.oneShotChannels);
    for (int ch = oldCount; ch < newCount; ++ch) lib_->HaltChannel(ch);
    // Group -1 takes these channels out of the pool; otherwise GroupAvailable could still hand one
    // to a one-shot while a voice owns it.
    lib_->GroupChannels(oldCount, newCount - 1, -1);
    lib_->ReserveChannels(newCount);
    lib_->GroupChannels(newCount, newCount + options_.oneShotChannels - 1, kOneShotGroup);
    for (int ch = newCount - 1; ch >= oldCount; --ch) freeVoiceChannels_.push_back(ch);
    voiceChannels_ = newCount;
}

int SdlAudioBackend::takeVoiceChannel() {
    if (freeVoiceChannels_.empty()) growVoiceChannels();
    int ch = freeVoiceChannels_.back();
    freeVoiceChannels_.pop_back();
    return ch;
}

engine::AudioBackend::VoiceId SdlAudioBackend::createVoice() {
    // Ids count up and are not reused, so an id kept after releaseVoice finds no voice instead of
    // a newer one.
    VoiceId id = nextVoice_++;
    voices_.emplace(id, Voice{});
    return id;
}

void SdlAudioBackend::releaseVoice(VoiceId voice) {
    auto it = voices_.find(voice);
    if (it == voices_.end()) return;
    // A voice that never played has no channel to give back.
    if (it->second.channel >= 0 && state_ == State::Open) {
        lib_->HaltChannel(it->second.channel);
        freeVoiceChannels_.push_back(it->second.channel);
    }
    voices_.erase(it);
}

void SdlAudioBackend::play(VoiceId voice, const engine::AudioClip& clip, bool loop, float volume) {
    auto it = voices_.find(voice);
    if (it == voices_.end() || !ensureDevice()) return;
    Voice& v = it->second;
    v.volume = volume;
    // The voice keeps this channel until it is released, even while stopped, so channels run out
    // by voices that have played, not by voices sounding.
    if (v.channel < 0) v.channel = takeVoiceChannel();
    // Whatever the voice played gives way, even when the new clip cannot load.
    lib_->HaltChannel(v.channel);
    Mix_Chunk* chunk = chunkFor(clip);
    if (chunk == nullptr) return;
    lib_->Volume(v.channel, mixerVolume(volume));
    // The last argument counts repeats: -1 loops without end, 0 plays once.
    if (lib_->PlayChannel(v.channel, chunk, loop ? -1 : 0) < 0) {
        engine::logError("SdlAudioBackend: cannot play clip " + clip.name + " (" + lib_->GetError() + ")");
    }
}

void SdlAudioBackend::stop(VoiceId voice) {
    auto it = voices_.find(voice);
    if (it == voices_.end() || it->second.channel < 0 || state_ != State::Open) return;
    lib_->HaltChannel(it->second.channel);
}

bool SdlAudioBackend::isPlaying(VoiceId voice) const {
    auto it = voices_.find(voice);
    if (it == voices_.end() || it->second.channel < 0 || state_ != State::Open) return false;
    return lib_->Playing(it->second.channel) != 0;
}

void SdlAudioBackend::setVolume(VoiceId voice, float volume) {
    auto it = voices_.find(voice);
    if (it == voices_.end()) return;
    // play sets the channel from its own argument, so a volume set here lasts until the voice's
    // next play.
    it->second.volume = volume;
    if (it->second.channel >= 0 && state_ == State::Open) lib_->Volume(it->second.channel, mixerVolume(volume));
}

void SdlAudioBackend::playOneShot(const engine::AudioClip& clip, float volume) {
    if (!ensureDevice()) return;
    Mix_Chunk* chunk = chunkFor(clip);
    if (chunk == nullptr) return;
    int ch = lib_->GroupAvailable(kOneShotGroup);
    if (ch < 0) {
        ch = lib_->GroupOldest(kOneShotGroup);
        // The pool was full a moment ago but may have fallen silent since; GroupOldest then finds
        // no playing channel and this one-shot is skipped.
        if (ch < 0) return;
        lib_->HaltChannel(ch);
    }
    // The volume is set before the channel starts, so no sample sounds louder.
    lib_->Volume(ch, mixerVolume(volume));
    if (lib_->PlayChannel(ch, chunk, 0) < 0) {
        engine::logError("SdlAudioBackend: cannot play clip " + clip.name + " (" + lib_->GetError() + ")");
    }
}

int SdlAudioBackend::oneShotsPlaying() const {
    if (state_ != State::Open) return 0;
    int n = 0;
    for (int ch = voiceChannels_; ch < voiceChannels_ + options_.oneShotChannels; ++ch)
        n += lib_->Playing(ch) != 0 ? 1 : 0;
    return n;
}

}  // namespace platform::sdl_audio
