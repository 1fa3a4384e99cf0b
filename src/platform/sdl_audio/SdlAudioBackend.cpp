/*
 * Turns playback requests into SDL_mixer channel calls, with the caller's threads and one loader
 * thread meeting in state guarded by mutex_. A request for a decoded clip starts its channel at
 * once; otherwise it leaves a note and queues a load, and loaderMain() opens the device if needed,
 * decodes the clip and starts whatever still waits for it. The device goes from Closed to Opening
 * and then to Open or Failed, and lib_ may be used only once it is set on the way to Open. Where
 * both locks are held, mutex_ is taken before holderMutex. writeLog() takes mutex_ itself, so it
 * must be called without it.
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

// SDL_mixer uses -1 for "no group", so the pool needs a tag of its own to be searched apart from
// the voice channels.
constexpr int kOneShotGroup = 1;
constexpr int kFirstVoiceChannels = 8;

// The one backend that holds SDL_mixer's process-wide channels (its loader
// takes it; two backends' loaders may open at once).
std::mutex holderMutex;
// Compared and cleared only under holderMutex, and cleared only by the backend it points to.
const SdlAudioBackend* deviceHolder = nullptr;

// Maps 0..1 onto SDL_mixer's 0..128, rounding to the nearest step: 0.5 gives 64, and 1.7 is capped
// to 128.
int mixerVolume(float volume) {
    if (!(volume > 0.0f)) return 0;  // also NaN
    return static_cast<int>(std::lround(std::min(volume, 1.0f) * MIX_MAX_VOLUME));
}

}  // namespace

SdlAudioBackend::SdlAudioBackend() : SdlAudioBackend(Options{}) {}

SdlAudioBackend::SdlAudioBackend(Options options) : options_(options) {
    // At least one channel keeps the pool's range valid: with 0 and eight voice channels it would
    // run from 8 to 7.
    options_.oneShotChannels = std::max(1, options_.oneShotChannels);
}

SdlAudioBackend::~SdlAudioBackend() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // A clip being decoded is finished first; the rest is dropped.
    if (loader_.joinable()) loader_.join();
    // Only after the join: the loader uses lib_ and the open device without the lock while it
    // decodes. The log comes last so that lines the loader left behind are still written.
    closeDevice();
    writeLog();
}

void SdlAudioBackend::preload() { preloadSdlLibrary(); }

// Called with mutex_ held, which guards logLines_; the atomic flag lets writeLog() look without
// the lock.
void SdlAudioBackend::logLater(bool error, std::string line) {
    logLines_.emplace_back(error, std::move(line));
    hasLogLines_ = true;
}

void SdlAudioBackend::writeLog() {
    // With nothing to write this costs one atomic read and no lock. A line added just after the
    // check waits for the next call.
    if (!hasLogLines_) return;
    std::vector<std::pair<bool, std::string>> lines;
    {
        std::lock_guard lock(mutex_);
        // The lines are swapped out so that the logging itself runs without mutex_ and does not
        // hold up the loader.
        lines.swap(logLines_);
        hasLogLines_ = false;
    }
    for (const auto& [error, line] : lines) {
        if (error)
            engine::logError(line);
        else
            engine::logInfo(line);
    }
}

void SdlAudioBackend::finishLoading() {
    {
        std::unique_lock lock(mutex_);
        // An empty queue is not enough, since the last clip leaves loads_ before it is decoded;
        // loading_ covers that time.
        idle_.wait(lock, [this] { return (loads_.empty() && !loading_) || stopping_; });
    }
    writeLog();
}

bool SdlAudioBackend::deviceOpen() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Open;
}

bool SdlAudioBackend::silent() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Failed;
}

// Counts files that failed to decode as well, because they keep a null entry in chunks_.
std::size_t SdlAudioBackend::cachedClips() const {
    std::lock_guard lock(mutex_);
    return chunks_.size();
}

// A machine without a sound device is a normal place to run (a server, a
// container): one note, not an error, with what SDL and the sound library
// below it said.
void SdlAudioBackend::noDevice(const std::string& why) {
    const std::string alsa = takeHeldAlsaMessage();
    logLater(false, "SdlAudioBackend: no sound device (" + why + (alsa.empty() ? "" : "; " + alsa) + "); sound is off");
}

void SdlAudioBackend::requestLoad(const engine::AudioClip& clip) {
    // The insert stands last because it has an effect: a file enters asked_ only when it is really
    // going to be queued. A second request for a file still in asked_ ends here, and its note is
    // served by the load already under way.
    if (state_ == State::Failed || chunks_.count(clip.file) != 0 || !asked_.insert(clip.file).second) return;
    loads_.push_back({clip.file, clip.name});
    if (state_ == State::Closed) state_ = State::Opening;
    // The thread is made with the first request. It needs mutex_ to begin, so it sees nothing
    // until the caller has finished its change and let go.
    if (!loader_.joinable()) loader_ = std::thread([this] { loaderMain(); });
    wake_.notify_one();
}

// Holds mutex_ throughout except around openDevice() and decode(), so callers wait only for the
// short steps between them. Each pass opens the device if that is due and then decodes at most one
// clip.
void SdlAudioBackend::loaderMain() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !loads_.empty(); });
        if (stopping_) break;
        loading_ = true;
        if (state_ == State::Opening) {
            lock.unlock();
            const bool ok = openDevice();
            lock.lock();
            // Calls made during the opening saw Opening and only left notes and loads, which the
            // code below now serves or drops.
            state_ = ok ? State::Open : State::Failed;
            if (ok) {
                // Voices asked to play meanwhile get their channels now.
                voiceChannels_ = kFirstVoiceChannels;
                // With the default options this makes 24 channels: 0 to 7 are reserved for voices
                // and 8 to 23 form the one-shot group.
                lib_->AllocateChannels(voiceChannels_ + options_.oneShotChannels);
                lib_->ReserveChannels(voiceChannels_);
                lib_->GroupChannels(voiceChannels_, voiceChannels_ + options_.oneShotChannels - 1, kOneShotGroup);
                freeVoiceChannels_.clear();
                // Pushed from the highest down, so that takeVoiceChannel(), which takes from the
                // back, hands out channel 0 first.
                for (int ch = voiceChannels_ - 1; ch >= 0; --ch) freeVoiceChannels_.push_back(ch);
            } else {
                // Silent for good: nothing waits for a clip any more.
                loads_.clear();
                asked_.clear();
                waitingShots_.clear();
                for (auto& [id, v] : voices_) v.waiting.reset();
            }
        }
        // Checked again because the destructor may have set stopping_ while the device was
        // opening; no decode is begun then.
        if (!loads_.empty() && !stopping_) {
            const Load load = loads_.front();
            // The file leaves the queue but stays in asked_ until the decode ends, so a request in
            // between does not load it twice.
            loads_.pop_front();
            lock.unlock();
            Mix_Chunk* chunk = decode(load);
            lock.lock();
            // Moving the file from asked_ to chunks_ under one hold of the lock means
            // requestLoad() finds it in one or the other. A null chunk is stored too, which keeps
            // a failed file from being tried again.
            asked_.erase(load.file);
            chunks_.emplace(load.file, chunk);
            // The voices still waiting for this clip start it now.
            for (auto& [id, v] : voices_) {
                // A voice that was stopped or given another clip during the decode no longer names
                // this file and is passed over.
                if (!v.waiting || *v.waiting != load.file) continue;
                v.waiting.reset();
                // Uses the voice's present volume, so a setVolume() made while it waited takes
                // effect from the start.
                if (chunk != nullptr) startVoice(v, chunk, v.waitingName);
            }
            // Gathers the shots of this file at the end of the vector, from where they are started
            // and then erased together. They are erased after a failed decode too, or they would
            // wait for good.
            auto shots = std::partition(waitingShots_.begin(), waitingShots_.end(),
                                        [&](const WaitingShot& w) { return w.file != load.file; });
            if (chunk != nullptr) {
                for (auto it = shots; it != waitingShots_.end(); ++it) startOneShot(chunk, it->volume, it->name);
            }
            waitingShots_.erase(shots, waitingShots_.end());
        }
        loading_ = false;
        if (loads_.empty()) idle_.notify_all();
    }
    loading_ = false;
    idle_.notify_all();
    // SDL keeps per-thread data (its error text) for every thread that
    // called it, freed only when that thread asks; the libraries are open
    // by now whenever this thread called them.
    lock.unlock();
    if (const SdlLibrary* lib = sdlLibrary()) lib->TLSCleanup();
}

// Runs without mutex_ and takes it only to log or to set lib_. The holder's place is claimed
// before SDL is touched, and each later failure undoes the steps already made and gives the place
// back.
bool SdlAudioBackend::openDevice() {
    bool taken = false;
    {
        std::lock_guard holder(holderMutex);
        taken = deviceHolder != nullptr;
        if (!taken) deviceHolder = this;
    }
    if (taken) {
        std::lock_guard lock(mutex_);
        logLater(true, "SdlAudioBackend: another audio backend holds the audio device; sound is off");
        return false;
    }
    // Some callers hold mutex_ here, so holderMutex is always the inner lock; taking them the
    // other way round elsewhere could deadlock.
    auto fail = [this] {
        std::lock_guard holder(holderMutex);
        if (deviceHolder == this) deviceHolder = nullptr;
        return false;
    };
    std::string why;
    const SdlLibrary* lib = sdlLibrary(&why);
    if (lib == nullptr) {
        std::lock_guard lock(mutex_);
        logLater(true, "SdlAudioBackend: " + why + "; sound is off");
        return fail();
    }
    // The host owns the process's signals (Ctrl+C quits the app, not SDL).
    lib->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (lib->InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::lock_guard lock(mutex_);
        noDevice(lib->GetError());
        return fail();
    }
    std::string oggError;
    // Missing Ogg support does not stop the opening, as other formats can still play. The text is
    // copied now because later SDL calls may overwrite it.
    if ((lib->MixInit(MIX_INIT_OGG) & MIX_INIT_OGG) == 0) oggError = lib->GetError();
    if (lib->OpenAudio(options_.frequency, MIX_DEFAULT_FORMAT, options_.outputChannels, options_.bufferFrames) != 0) {
        std::lock_guard lock(mutex_);
        // The error is read before the shutdown calls below, which could replace it.
        noDevice(lib->GetError());
        lib->MixQuit();
        lib->QuitSubSystem(SDL_INIT_AUDIO);
        return fail();
    }
    std::lock_guard lock(mutex_);
    // Set only on success and before the state becomes Open, so code that has seen Open under the
    // lock can use lib_.
    lib_ = lib;
    if (!oggError.empty()) logLater(true, "SdlAudioBackend: Ogg Vorbis decoding is unavailable (" + oggError + ")");
    // What the sound library said while the device opened all the same.
    if (const std::string alsa = takeHeldAlsaMessage(); !alsa.empty())
        logLater(false, alsa + "; its further messages are not shown");
    return true;
}

// On the loader, without the lock: the decode and the conversion to the
// device's format are the slow part of a first playback.
Mix_Chunk* SdlAudioBackend::decode(const Load& load) {
    std::string error;
    Mix_Chunk* chunk = nullptr;
    if (load.file.empty()) {
        error = "SdlAudioBackend: clip " + load.name + " has no file";
    } else {
        // lib_ is read without the lock because only this same thread ever sets it. The device
        // must be open, since the clip is converted to its format.
        chunk = lib_->LoadWAV(load.file.c_str());
        if (chunk == nullptr) {
            error = "SdlAudioBackend: cannot load clip " + load.name + " from " + load.file.string() + " (" +
                    lib_->GetError() + ")";
        }
    }
    // A file that failed is remembered, so a clip played every frame logs once.
    if (!error.empty()) {
        std::lock_guard lock(mutex_);
        logLater(true, std::move(error));
    }
    return chunk;
}

void SdlAudioBackend::closeDevice() {
    std::lock_guard lock(mutex_);
    // In any other state there is nothing to undo: the device was never opened, or openDevice()
    // has cleaned up after itself.
    if (state_ != State::Open) return;
    // -1 halts all channels, so none is still reading a chunk when it is freed.
    lib_->HaltChannel(-1);
    for (auto& [file, chunk] : chunks_) {
        if (chunk != nullptr) lib_->FreeChunk(chunk);
    }
    chunks_.clear();
    lib_->CloseAudio();
    lib_->MixQuit();
    lib_->QuitSubSystem(SDL_INIT_AUDIO);
    {
        // The place is given up only once the device is closed, so another backend cannot open it
        // in between.
        std::lock_guard holder(holderMutex);
        if (deviceHolder == this) deviceHolder = nullptr;
    }
    state_ = State::Closed;
}

void SdlAudioBackend::growVoiceChannels() {
    // The voice range doubles; the pool moves up behind it. One-shots still
    // sounding on channels that become voice channels are cut short.
    int oldCount = voiceChannels_;
    // From 8 voices with a pool of 16, the total goes from 24 to 32: channels 8 to 15 pass to
    // voices and the pool becomes 16 to 31. One-shots on 16 to 23 play on.
    int newCount = oldCount * 2;
    lib_->AllocateChannels(newCount + options_.oneShotChannels);
    for (int ch = oldCount; ch < newCount; ++ch) lib_->HaltChannel(ch);
    // Takes the channels out of the one-shot group, or startOneShot() could still pick one that a
    // voice now owns.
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

void SdlAudioBackend::startVoice(Voice& v, Mix_Chunk* chunk, const std::string& name) {
    // The channel stays with the voice until releaseVoice(), even while it is silent, so later
    // plays reuse it.
    if (v.channel < 0) v.channel = takeVoiceChannel();
    lib_->HaltChannel(v.channel);
    lib_->Volume(v.channel, mixerVolume(v.volume));
    // The last argument counts repeats: -1 loops without end, 0 plays the clip once.
    if (lib_->PlayChannel(v.channel, chunk, v.loop ? -1 : 0) < 0) {
        logLater(true, "SdlAudioBackend: cannot play clip " + name + " (" + lib_->GetError() + ")");
    }
}

void SdlAudioBackend::startOneShot(Mix_Chunk* chunk, float volume, const std::string& name) {
    int ch = lib_->GroupAvailable(kOneShotGroup);
    if (ch < 0) {
        ch = lib_->GroupOldest(kOneShotGroup);
        // The last one-shot may have ended between the two calls, leaving no oldest one to find;
        // this shot is then dropped.
        if (ch < 0) return;
        lib_->HaltChannel(ch);
    }
    // The volume is set before the channel starts, so no sample sounds louder.
    lib_->Volume(ch, mixerVolume(volume));
    if (lib_->PlayChannel(ch, chunk, 0) < 0) {
        logLater(true, "SdlAudioBackend: cannot play clip " + name + " (" + lib_->GetError() + ")");
    }
}

engine::AudioBackend::VoiceId SdlAudioBackend::createVoice() {
    writeLog();
    std::lock_guard lock(mutex_);
    // Ids count up and are not handed out again, so a call with a released voice's id finds
    // nothing and does nothing.
    VoiceId id = nextVoice_++;
    voices_.emplace(id, Voice{});
    return id;
}

void SdlAudioBackend::releaseVoice(VoiceId voice) {
    writeLog();
    std::lock_guard lock(mutex_);
    auto it = voices_.find(voice);
    if (it == voices_.end()) return;
    if (it->second.channel >= 0 && state_ == State::Open) {
        // Halted before it goes back to the free list, so the next voice to take it does not
        // inherit a sound.
        lib_->HaltChannel(it->second.channel);
        freeVoiceChannels_.push_back(it->second.channel);
    }
    voices_.erase(it);
}

void SdlAudioBackend::play(VoiceId voice, const engine::AudioClip& clip, bool loop, float volume) {
    writeLog();
    std::lock_guard lock(mutex_);
    auto it = voices_.find(voice);
    if (it == voices_.end() || state_ == State::Failed) return;
    Voice& v = it->second;
    v.volume = volume;
    v.loop = loop;
    v.waiting.reset();
    // Whatever the voice played gives way, even when the new clip cannot load.
    if (state_ == State::Open && v.channel >= 0) lib_->HaltChannel(v.channel);
    if (auto cached = chunks_.find(clip.file); cached != chunks_.end() && state_ == State::Open) {
        if (cached->second != nullptr) startVoice(v, cached->second, clip.name);
        return;
    }
    // The note is set under the same lock as the request, so the loader cannot finish the clip
    // without seeing it.
    v.waiting = clip.file;
    v.waitingName = clip.name;
    requestLoad(clip);
}

void SdlAudioBackend::stop(VoiceId voice) {
    writeLog();
    std::lock_guard lock(mutex_);
    auto it = voices_.find(voice);
    if (it == voices_.end()) return;
    // Only the note is dropped; the load goes on and the clip is kept for later plays.
    it->second.waiting.reset();
    if (it->second.channel >= 0 && state_ == State::Open) lib_->HaltChannel(it->second.channel);
}

bool SdlAudioBackend::isPlaying(VoiceId voice) const {
    std::lock_guard lock(mutex_);
    auto it = voices_.find(voice);
    if (it == voices_.end()) return false;
    if (it->second.waiting) return true;
    if (it->second.channel < 0 || state_ != State::Open) return false;
    return lib_->Playing(it->second.channel) != 0;
}

void SdlAudioBackend::setVolume(VoiceId voice, float volume) {
    writeLog();
    std::lock_guard lock(mutex_);
    auto it = voices_.find(voice);
    if (it == voices_.end()) return;
    // Stored even without a channel, since startVoice() applies it when the clip begins.
    it->second.volume = volume;
    if (it->second.channel >= 0 && state_ == State::Open) lib_->Volume(it->second.channel, mixerVolume(volume));
}

void SdlAudioBackend::playOneShot(const engine::AudioClip& clip, float volume) {
    writeLog();
    std::lock_guard lock(mutex_);
    if (state_ == State::Failed) return;
    if (auto cached = chunks_.find(clip.file); cached != chunks_.end() && state_ == State::Open) {
        if (cached->second != nullptr) startOneShot(cached->second, volume, clip.name);
        return;
    }
    // Each call adds its own entry, so three shots of a clip still loading all start together when
    // it is ready.
    waitingShots_.push_back({clip.file, volume, clip.name});
    requestLoad(clip);
}

int SdlAudioBackend::oneShotsPlaying() const {
    std::lock_guard lock(mutex_);
    if (state_ != State::Open) return 0;
    int n = 0;
    for (int ch = voiceChannels_; ch < voiceChannels_ + options_.oneShotChannels; ++ch)
        n += lib_->Playing(ch) != 0 ? 1 : 0;
    return n;
}

}  // namespace platform::sdl_audio
