// What the page host needs of the sound effect player: the page's "se:"
// message plays effect n. The chrome's player implements it, so the page
// host finds the player on the "SEManager" object without knowing the chrome.
#pragma once

class SoundEffectPlayer {
public:
    virtual ~SoundEffectPlayer() = default;
    // Plays effect 1 to 5; any other number does nothing.
    virtual void SEplay(int se_id) = 0;
};
