// Placement operations on a scene object passed to them. The component's own
// object is never touched: each operation acts on its first argument.
#pragma once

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
};

}  // namespace QuorvelKit
