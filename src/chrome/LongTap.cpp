#include "chrome/LongTap.h"

#include "engine/Engine.h"
#include "engine/Log.h"

const LongTap::Callback& LongTap::DoNothing() {
    static const Callback nothing = [] {};
    return nothing;
}

void LongTap::OnPress(bool isDown) {
    if (isDown) {
        engine::logInfo("Tap");
        tapFlg = true;
        lastTap = engine::Engine::current().clock().realtimeSinceStartup();
        return;
    }
    tapFlg = false;
    if (longTapFlg) {
        longTapFlg = false;
        if (OnTapRelease) OnTapRelease();
    }
}

void LongTap::Update() {
    if (!tapFlg) return;
    // The threshold is met on a frame: the frames keep coming while held.
    engine::Engine::current().wantFrames();
    // Real time: a slowed or paused game clock does not delay a long tap.
    const float now = engine::Engine::current().clock().realtimeSinceStartup();
    if (now - lastTap > longTapDuration) {
        tapFlg = false;
        longTapFlg = true;
        if (OnLongTap) OnLongTap();
    }
}
