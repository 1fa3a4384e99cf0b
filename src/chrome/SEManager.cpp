#include "chrome/SEManager.h"

#include "engine/Log.h"

void SEManager::TakeSource() {
    if (audioSource) return;
    audioSource = getComponent<engine::AudioSource>();
    if (audioSource) audioSource->setClip(seClip1);
}

void SEManager::Start() {
    TakeSource();
    if (!audioSource) engine::logError("SEManager: no audio source on " + objectName());
}

void SEManager::SEplay(int se_id) {
    const engine::AudioClipRef* clips[] = {&seClip1, &seClip2, &seClip3, &seClip4, &seClip5};
    if (se_id < 1 || se_id > 5) return;
    // A message may come before the player's first frame: take the source now.
    TakeSource();
    if (auto* source = audioSource.get()) source->playOneShot(*clips[se_id - 1]);
}
