// The sound effect player: plays effects 1 to 5 as one-shots that overlap
// whatever its audio source plays.
#pragma once

#include "engine/AudioSource.h"
#include "engine/Component.h"
#include "engine/Handle.h"
#include "pagehost/SoundEffectPlayer.h"

class SEManager : public engine::Component, public SoundEffectPlayer {
public:
    engine::AudioClipRef seClip1, seClip2, seClip3, seClip4, seClip5;
    engine::Handle<engine::AudioSource> audioSource;

    // Plays effect 1 to 5; any other number does nothing.
    void SEplay(int se_id) override;

protected:
    void Start() override;

private:
    void TakeSource();
};
