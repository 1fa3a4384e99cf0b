// The position, rotation and scale node of a scene object.
//
// Local values are relative to the parent's transform; world values are
// absolute. World values are computed from the chain of parents on request
// (the hierarchy is shallow and poses change rarely).
#pragma once

#include <string_view>

#include "engine/Math.h"

namespace engine {

class SceneObject;

enum class Space { Self, World };

class Transform {
public:
    explicit Transform(SceneObject& owner) : owner_(owner) {}
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;

    SceneObject& sceneObject() const { return owner_; }
    Transform* parent() const;

    Vec3 localPosition() const { return localPosition_; }
    void setLocalPosition(const Vec3& p) { localPosition_ = p; }
    Quat localRotation() const { return localRotation_; }
    void setLocalRotation(const Quat& q) { localRotation_ = glm::normalize(q); }
    Vec3 localScale() const { return localScale_; }
    void setLocalScale(const Vec3& s) { localScale_ = s; }
    Vec3 localEulerAngles() const { return eulerFromQuat(localRotation_); }
    void setLocalEulerAngles(const Vec3& d) { localRotation_ = quatFromEuler(d); }

    Vec3 position() const;
    void setPosition(const Vec3& world);
    Quat rotation() const;
    void setRotation(const Quat& world);
    Vec3 eulerAngles() const { return eulerFromQuat(rotation()); }
    void setEulerAngles(const Vec3& d) { setRotation(quatFromEuler(d)); }
    // The world scale as far as a scale can be read off the chain (no shear).
    Vec3 lossyScale() const;

    // Axes of this transform in world space.
    Vec3 up() const { return rotation() * kUp; }
    Vec3 right() const { return rotation() * kRight; }
    Vec3 forward() const { return rotation() * kForward; }

    // Moves by `v`, given in this transform's own axes (Self) or in world axes.
    void translate(const Vec3& v, Space space = Space::Self);
    // Turns by Euler angles, about its own axes (Self) or the world's.
    void rotate(const Vec3& eulerDegrees, Space space = Space::Self);

    glm::mat4 localToWorld() const;
    glm::mat4 worldToLocal() const { return glm::inverse(localToWorld()); }

    // Re-parents the owner; with worldPositionStays the world pose is kept and
    // the local values change. A null parent moves the object to the root.
    void setParent(Transform* parent, bool worldPositionStays = true);

    // A direct child by name (the first in child order), or null.
    Transform* find(std::string_view name) const;

private:
    SceneObject& owner_;
    Vec3 localPosition_{0.0f};
    Quat localRotation_{1.0f, 0.0f, 0.0f, 0.0f};
    Vec3 localScale_{1.0f};
};

}  // namespace engine
