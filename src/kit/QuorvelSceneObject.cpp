/*
 * Creates objects from templates in the current engine's scene and starts tweens on objects passed
 * in. The path overload of CreateSceneObject finds a template and hands a copy to the template
 * overload, which places the new object through the base class's SetParent, SetPosition and
 * SetScale. The tween methods all build an argument set and pass it to the engine: moveArgs and
 * scaleArgs supply the shared keys, and the IgnoreTimeScale forms add one more key before the
 * tween starts.
 */
#include "kit/QuorvelSceneObject.h"

#include "engine/Engine.h"

namespace QuorvelKit {

engine::SceneObject* QuorvelSceneObject::CreateSceneObject(const engine::Template& templ,
                                                           engine::SceneObject* parentObj) {
    engine::SceneObject& copy = engine::Engine::current().scene().instantiate(templ);
    copy.setName(templ.name);
    if (parentObj != nullptr) {
        // SetParent carries the template's own local numbers over, so a template at (3, 2, 0)
        // would sit at that offset from the parent. The two calls after it replace them with the
        // parent's origin and unit scale.
        SetParent(copy, *parentObj);
        SetPosition(copy, 0.0f, 0.0f, 0.0f, true);
        SetScale(copy, 1.0f, 1.0f, 1.0f);
    }
    return &copy;
}

engine::SceneObject* QuorvelSceneObject::CreateSceneObject(std::string_view path, engine::SceneObject* parentObj) {
    const engine::Template* templ = engine::Engine::current().resources().findTemplate(path);
    if (templ == nullptr) return nullptr;
    // Copy first: building the object may register or replace templates.
    const engine::Template copy = *templ;
    return CreateSceneObject(copy, parentObj);
}

}  // namespace QuorvelKit

namespace QuorvelKit {

namespace {

float realtimeSinceStartup() {
    engine::Engine* e = engine::Engine::currentOrNull();
    return e != nullptr ? e->clock().realtimeSinceStartup() : 0.0f;
}

engine::TweenArgs moveArgs(float x, float y, float time, engine::EaseType type) {
    engine::TweenArgs args;
    // With "islocal" set, x and y are local coordinates, so the Add forms must start from
    // localPosition, not from the world position.
    args.set("x", x).set("y", y).set("easetype", type).set("time", time).set("islocal", true);
    return args;
}

engine::TweenArgs scaleArgs(float x, float y, float z, float time, engine::EaseType type) {
    engine::TweenArgs args;
    args.set("x", x).set("y", y).set("z", z).set("easetype", type).set("time", time);
    return args;
}

}  // namespace

engine::Routine QuorvelSceneObject::WaitForSecondsIgnoreTimeScale(float pauseTime) {
    // The end is computed once rather than by summing frame times, so uneven frames add no drift.
    // Started at 10.0 with a pause of 2, the routine resumes on the first frame at 12.0 or later.
    const float pauseFinishTime = realtimeSinceStartup() + pauseTime;
    while (realtimeSinceStartup() < pauseFinishTime) co_await engine::NextFrame();
}

void QuorvelSceneObject::SetMoveTo(engine::SceneObject& obj, float x, float y, float time, engine::EaseType type) {
    engine::tween::moveTo(obj, moveArgs(x, y, time, type));
}

void QuorvelSceneObject::AddMoveTo(engine::SceneObject& obj, float x, float y, float time, engine::EaseType type) {
    // The offset becomes a fixed target here: from (10, 5), a call with (3, -2) tweens to (13, 3).
    // A call made while an earlier tween is still running counts from the position reached so far,
    // not from that tween's target.
    const Vector3 p = obj.transform().localPosition();
    engine::tween::moveTo(obj, moveArgs(p.x + x, p.y + y, time, type));
}

void QuorvelSceneObject::AddMoveToIgnoreTimeScale(engine::SceneObject& obj, float x, float y, float time,
                                                  engine::EaseType type) {
    const Vector3 p = obj.transform().localPosition();
    engine::TweenArgs args = moveArgs(p.x + x, p.y + y, time, type);
    args.set("ignoretimescale", true);
    engine::tween::moveTo(obj, args);
}

void QuorvelSceneObject::SetScaleTo(engine::SceneObject& obj, float x, float y, float z, float time,
                                    engine::EaseType type) {
    engine::tween::scaleTo(obj, scaleArgs(x, y, z, time, type));
}

void QuorvelSceneObject::SetScaleToIgnoreTimeScale(engine::SceneObject& obj, float x, float y, float z, float time,
                                                   engine::EaseType type) {
    engine::TweenArgs args = scaleArgs(x, y, z, time, type);
    args.set("ignoretimescale", true);
    engine::tween::scaleTo(obj, args);
}

}  // namespace QuorvelKit
