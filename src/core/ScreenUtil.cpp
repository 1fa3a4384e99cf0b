/*
 * Divides as floats, since integer division would give 0 for 1080 x 1920.
 */
#include "core/ScreenUtil.h"

#include "engine/Engine.h"

float ScreenUtil::GetAspect() {
    const engine::Screen& s = engine::Engine::current().app().screen;
    return static_cast<float>(s.width) / static_cast<float>(s.height);
}
