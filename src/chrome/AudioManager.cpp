/*
 * Plays background music through one audio source that Start looks up and the later methods reuse.
 * Each frame Update polls the page host's flag, where 1 switches to the track in bgm_id and 2
 * stops the music, then sets it back to 0.
 */
#include "chrome/AudioManager.h"

#include "engine/Log.h"
#include "pagehost/WebViewManager.h"

const engine::AudioClipRef* AudioManager::Track(int n) const {
    const engine::AudioClipRef* clips[] = {&audioClip1, &audioClip2, &audioClip3, &audioClip4, &audioClip5,
                                           &audioClip6, &audioClip7, &audioClip8, &audioClip9, &audioClip10};
    return n >= 1 && n <= 10 ? clips[n - 1] : nullptr;
}

void AudioManager::Start() {
    audioSource = getComponent<engine::AudioSource>();
    if (!audioSource) {
        engine::logError("AudioManager: no audio source on " + objectName());
        return;
    }
    audioSource->setClip(audioClip1);
    audioSource->play();
}

void AudioManager::Update() {
    WebViewManager* host = WebViewManager::Instance();
    if (host == nullptr) return;
    if (host->bgm_change_flg == 1) {
        ChangeBgm(host->bgm_id);
        // Clearing the flag makes the cue act once; left at 1, the track would restart every
        // frame.
        host->bgm_change_flg = 0;
    } else if (host->bgm_change_flg == 2) {
        StopBgm();
        host->bgm_change_flg = 0;
    }
}

void AudioManager::ChangeBgm(int bgm_id) {
    // Empty when Start found no source; cues are then still consumed, without sound.
    engine::AudioSource* source = audioSource.get();
    if (source == nullptr) return;
    // A number without a track keeps the clip; the clip restarts either way.
    if (const engine::AudioClipRef* clip = Track(bgm_id)) source->setClip(*clip);
    source->play();
}

void AudioManager::StopBgm() {
    if (auto* source = audioSource.get()) source->stop();
}
