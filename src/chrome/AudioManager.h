// The music player: plays track 1 from the start of the app, then acts once
// per frame on the page host's music cue (switch and play, or stop).
#pragma once

#include "engine/AudioSource.h"
#include "engine/Component.h"
#include "engine/Handle.h"

class AudioManager : public engine::Component {
public:
    engine::AudioClipRef audioClip1, audioClip2, audioClip3, audioClip4, audioClip5, audioClip6, audioClip7, audioClip8,
        audioClip9, audioClip10;

    engine::Handle<engine::AudioSource> audioSource;

    // The clip of track `n` (1 to 10), or null for any other number.
    const engine::AudioClipRef* Track(int n) const;

protected:
    void Start() override;
    void Update() override;

private:
    void ChangeBgm(int bgm_id);
    void StopBgm();
};
