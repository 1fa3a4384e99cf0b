// Placement operations on a scene object passed to them. The component's own
// object is never touched: each operation acts on its first argument.
#pragma once

#include <string_view>

#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/SceneObject.h"

namespace QuorvelKit {

using Vector3 = engine::Vec3;

class QuorvelTransform : public engine::Component {
public:
    // Re-parents the child and keeps its local position and scale numbers,
    // which now count relative to the new parent; the world rotation stays.
    void SetParent(engine::SceneObject& childObj, engine::SceneObject& parentObj);
    void SetPosition(engine::SceneObject& obj, float x, float y, float z, bool isLocal);
    void SetScale(engine::SceneObject& obj, float x, float y, float z);
    Vector3 GetPosition(const engine::Transform& t, bool isLocal) const;
    Vector3 GetScale(const engine::Transform& t) const;

    // Adds to one axis of the local (isLocal) or world position; the other
    // two axes keep their values.
    void AddPositionX(engine::SceneObject& obj, float x, bool isLocal);
    void AddPositionY(engine::SceneObject& obj, float y, bool isLocal);
    void AddPositionZ(engine::SceneObject& obj, float z, bool isLocal);
    // Turns the object about its own x, y or z axis by the angle (degrees),
    // on top of its current rotation.
    void AddRotateX(engine::SceneObject& obj, float x);
    void AddRotateY(engine::SceneObject& obj, float y);
    void AddRotateZ(engine::SceneObject& obj, float z);
    // World rotation from Euler angles in degrees (the engine's convention).
    void SetRotation(engine::SceneObject& obj, float x, float y, float z);
    // World rotation becomes the parent's, so the local rotation is the
    // identity (for an object at the root: the identity).
    void ResetRotation(engine::SceneObject& obj);
    // Local scale becomes (x * rate, y * rate, z): z is not scaled.
    void SetScaling(engine::SceneObject& obj, float rate);
    // Copies t's pose: its world position into the object's local (isLocal)
    // or world position, its world rotation, its local scale.
    void SetTransform(engine::SceneObject& obj, const engine::Transform& t, bool isLocal);
    // The direct child of that name (the first one), or null.
    engine::SceneObject* FindChildTransform(engine::SceneObject& parentObj, std::string_view name);
};

}  // namespace QuorvelKit
