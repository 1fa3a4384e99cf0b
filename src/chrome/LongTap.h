// Turns presses on its object into a long tap (held longer than half a
// second of real time) and the release that follows it.
#pragma once

#include <functional>
#include <memory>

#include "engine/Component.h"
#include "engine/Pointer.h"

class LongTap : public engine::Component, public engine::PointerHandler {
public:
    using Callback = std::function<void()>;

    float longTapDuration = 0.5f;
    float lastTap = 0.0f;
    bool tapFlg = false;
    bool longTapFlg = false;
    Callback OnLongTap = DoNothing();
    Callback OnTapRelease = DoNothing();

    // A press on the object starts (true) or ends (false).
    void OnPress(bool isDown);

    void onPointerDown() override { OnPress(true); }
    void onPointerUp() override { OnPress(false); }

protected:
    void Update() override;

private:
    static const Callback& DoNothing();
};
