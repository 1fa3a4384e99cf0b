// Base of the app's scene components: the placement operations, plus
// creation of child objects from templates.
#pragma once

#include <string_view>

#include "engine/Routine.h"
#include "engine/Template.h"
#include "engine/Tween.h"
#include "kit/QuorvelTransform.h"

namespace QuorvelKit {

class QuorvelSceneObject : public QuorvelTransform {
protected:
    // A copy of `templ` with exactly its name. Under a parent it sits at local
    // position (0, 0, 0) and local scale (1, 1, 1) and keeps the template's
    // world rotation; without one it keeps the template's pose at the root.
    engine::SceneObject* CreateSceneObject(const engine::Template& templ, engine::SceneObject* parentObj);
    // The same from the template registered at a resource path; null, with no
    // message and nothing created, when no template is registered there.
    engine::SceneObject* CreateSceneObject(std::string_view path, engine::SceneObject* parentObj);

    // A wait of pauseTime seconds of real time, whatever the game clock's time
    // scale, for the component's routines: co_await WaitForSecondsIgnoreTimeScale(2).
    // Its end is fixed at its first step; 0 or less ends there without a frame.
    engine::Routine WaitForSecondsIgnoreTimeScale(float pauseTime);

    // Tweens of the object's local position (x and y; z stays) or of its
    // scale, over `time` seconds on the game clock, or on real time for the
    // IgnoreTimeScale forms. The Add forms move by (x, y) from where the
    // object is at the call. They return at once.
    void SetMoveTo(engine::SceneObject& obj, float x, float y, float time, engine::EaseType type);
    void AddMoveTo(engine::SceneObject& obj, float x, float y, float time, engine::EaseType type);
    void AddMoveToIgnoreTimeScale(engine::SceneObject& obj, float x, float y, float time, engine::EaseType type);
    void SetScaleTo(engine::SceneObject& obj, float x, float y, float z, float time, engine::EaseType type);
    void SetScaleToIgnoreTimeScale(engine::SceneObject& obj, float x, float y, float z, float time,
                                   engine::EaseType type);
};

}  // namespace QuorvelKit
