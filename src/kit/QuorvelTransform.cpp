/*
 * Moves, turns, scales and re-parents scene objects by reading and writing their engine
 * transforms, keeping no state between calls. Several position methods choose between local and
 * world coordinates by isLocal, while scale is handled as local scale throughout. The AddPosition
 * methods share one helper that changes a single axis, and SetParent uses the getters to carry
 * local values across the change of parent.
 */
#include "kit/QuorvelTransform.h"

namespace QuorvelKit {

void QuorvelTransform::SetParent(engine::SceneObject& childObj, engine::SceneObject& parentObj) {
    // Both values must be read before setParent, which keeps the world pose and therefore
    // recomputes the local numbers. Writing them back puts a child that was at local (1, 0, 0) at
    // (1, 0, 0) under the new parent too.
    const Vector3 pos = GetPosition(childObj.transform(), true);
    const Vector3 scale = GetScale(childObj.transform());
    childObj.transform().setParent(&parentObj.transform(), true);
    childObj.transform().setLocalPosition(pos);
    childObj.transform().setLocalScale(scale);
}

void QuorvelTransform::SetPosition(engine::SceneObject& obj, float x, float y, float z, bool isLocal) {
    if (isLocal) {
        obj.transform().setLocalPosition({x, y, z});
    } else {
        obj.transform().setPosition({x, y, z});
    }
}

void QuorvelTransform::SetScale(engine::SceneObject& obj, float x, float y, float z) {
    obj.transform().setLocalScale({x, y, z});
}

Vector3 QuorvelTransform::GetPosition(const engine::Transform& t, bool isLocal) const {
    return isLocal ? t.localPosition() : t.position();
}

Vector3 QuorvelTransform::GetScale(const engine::Transform& t) const { return t.localScale(); }

}  // namespace QuorvelKit

namespace QuorvelKit {

namespace {

void addPosition(engine::SceneObject& obj, int axis, float v, bool isLocal) {
    engine::Transform& t = obj.transform();
    Vector3 p = isLocal ? t.localPosition() : t.position();
    // The axis is 0, 1 or 2 for x, y or z. The read and the write must use the same space, because
    // the steps differ: under an unrotated parent of scale 2, adding 1 locally moves the object 2
    // in the world.
    p[axis] += v;
    if (isLocal) {
        t.setLocalPosition(p);
    } else {
        t.setPosition(p);
    }
}

}  // namespace

void QuorvelTransform::AddPositionX(engine::SceneObject& obj, float x, bool isLocal) {
    addPosition(obj, 0, x, isLocal);
}
void QuorvelTransform::AddPositionY(engine::SceneObject& obj, float y, bool isLocal) {
    addPosition(obj, 1, y, isLocal);
}
void QuorvelTransform::AddPositionZ(engine::SceneObject& obj, float z, bool isLocal) {
    addPosition(obj, 2, z, isLocal);
}

void QuorvelTransform::AddRotateX(engine::SceneObject& obj, float x) { obj.transform().rotate({x, 0.0f, 0.0f}); }
void QuorvelTransform::AddRotateY(engine::SceneObject& obj, float y) { obj.transform().rotate({0.0f, y, 0.0f}); }
void QuorvelTransform::AddRotateZ(engine::SceneObject& obj, float z) { obj.transform().rotate({0.0f, 0.0f, z}); }

void QuorvelTransform::SetRotation(engine::SceneObject& obj, float x, float y, float z) {
    obj.transform().setEulerAngles({x, y, z});
}

void QuorvelTransform::ResetRotation(engine::SceneObject& obj) {
    // The local rotation is the identity exactly, not a world rotation read
    // back through the parent chain with its rounding.
    obj.transform().setLocalRotation(engine::Quat{1.0f, 0.0f, 0.0f, 0.0f});
}

void QuorvelTransform::SetScaling(engine::SceneObject& obj, float rate) {
    const Vector3 s = obj.transform().localScale();
    // The rate multiplies the current scale, so calls accumulate: a rate of 2 applied twice to (1,
    // 1, 1) gives (4, 4, 1). After a rate of 0, x and y stay 0 whatever rate follows; SetScale is
    // needed to bring them back.
    obj.transform().setLocalScale({s.x * rate, s.y * rate, s.z});
}

void QuorvelTransform::SetTransform(engine::SceneObject& obj, const engine::Transform& t, bool isLocal) {
    if (isLocal) {
        obj.transform().setLocalPosition(t.position());
    } else {
        obj.transform().setPosition(t.position());
    }
    // Rotation is taken in world space and scale in local space whichever way isLocal is set, so
    // under a scaled parent the object can appear at another size than t's object.
    obj.transform().setRotation(t.rotation());
    obj.transform().setLocalScale(t.localScale());
}

engine::SceneObject* QuorvelTransform::FindChildTransform(engine::SceneObject& parentObj, std::string_view name) {
    engine::Transform* child = parentObj.transform().find(name);
    return child != nullptr ? &child->sceneObject() : nullptr;
}

}  // namespace QuorvelKit
