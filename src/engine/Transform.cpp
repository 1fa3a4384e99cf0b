/*
 * Computes world poses by recursing up the chain of parents and converts world values back to
 * local ones when they are set. Only local values are stored, so a change to a parent shows in its
 * descendants at their next read. setParent() moves the owning object between child lists and can
 * then rewrite the local values to keep the world pose.
 */
#include "engine/Transform.h"

#include <algorithm>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/Scene.h"
#include "engine/SceneObject.h"

namespace engine {

Transform* Transform::parent() const {
    SceneObject* p = owner_.parent();
    return p != nullptr ? &p->transform() : nullptr;
}

glm::mat4 Transform::localToWorld() const {
    // Scale applies first, then rotation, then translation, so the object's own scale doesn't
    // stretch its local position.
    glm::mat4 m = glm::translate(glm::mat4(1.0f), localPosition_) * glm::mat4_cast(localRotation_) *
                  glm::scale(glm::mat4(1.0f), localScale_);
    if (const Transform* p = parent()) return p->localToWorld() * m;
    return m;
}

Vec3 Transform::position() const {
    if (const Transform* p = parent()) return Vec3(p->localToWorld() * glm::vec4(localPosition_, 1.0f));
    return localPosition_;
}

void Transform::setPosition(const Vec3& world) {
    if (const Transform* p = parent()) {
        // Under an unrotated parent at x = 10 with scale 2, a world x of 14 becomes a local x of
        // 2.
        localPosition_ = Vec3(p->worldToLocal() * glm::vec4(world, 1.0f));
    } else {
        localPosition_ = world;
    }
}

Quat Transform::rotation() const {
    if (const Transform* p = parent()) return glm::normalize(p->rotation() * localRotation_);
    return localRotation_;
}

void Transform::setRotation(const Quat& world) {
    if (const Transform* p = parent()) {
        // World rotation is parent times local, so the parent's inverse goes on the left.
        localRotation_ = glm::normalize(glm::inverse(p->rotation()) * world);
    } else {
        localRotation_ = glm::normalize(world);
    }
}

Vec3 Transform::lossyScale() const {
    if (const Transform* p = parent()) return p->lossyScale() * localScale_;
    return localScale_;
}

void Transform::translate(const Vec3& v, Space space) {
    const Vec3 worldDelta = space == Space::Self ? rotation() * v : v;
    setPosition(position() + worldDelta);
}

void Transform::rotate(const Vec3& eulerDegrees, Space space) {
    const Quat q = quatFromEuler(eulerDegrees);
    if (space == Space::Self) {
        localRotation_ = glm::normalize(localRotation_ * q);
    } else {
        setRotation(q * rotation());
    }
}

void Transform::setParent(Transform* newParent, bool worldPositionStays) {
    SceneObject* newOwner = newParent != nullptr ? &newParent->owner_ : nullptr;
    if (newOwner == owner_.parent()) return;
    // Refuse cycles: an object cannot become a child of its own descendant.
    for (SceneObject* a = newOwner; a != nullptr; a = a->parent()) {
        if (a == &owner_) return;
    }
    // Read before the move, because these values come from the old chain of parents.
    const Vec3 worldPos = position();
    const Quat worldRot = rotation();
    const Vec3 worldScale = lossyScale();

    Scene& scene = owner_.scene();
    auto& from = scene.siblingsOf(owner_);
    auto it = std::find_if(from.begin(), from.end(), [&](const auto& p) { return p.get() == &owner_; });
    if (it == from.end()) return;
    // Ownership leaves the list first; otherwise erase() would destroy this object along with its
    // transform.
    std::unique_ptr<SceneObject> self = std::move(*it);
    from.erase(it);
    owner_.parent_ = newOwner;
    auto& to = newOwner != nullptr ? newOwner->children_ : scene.roots_;
    to.push_back(std::move(self));
    if (newOwner != nullptr) scene.adoptChild(*newOwner, owner_);

    if (worldPositionStays) {
        setPosition(worldPos);
        setRotation(worldRot);
        const Vec3 ps = newParent != nullptr ? newParent->lossyScale() : Vec3(1.0f);
        // A world scale of 6 under a parent scale of 2 gives a local 3; under a parent scale of 0
        // the world value is stored undivided.
        auto safeDiv = [](float a, float b) { return b != 0.0f ? a / b : a; };
        localScale_ = Vec3(safeDiv(worldScale.x, ps.x), safeDiv(worldScale.y, ps.y), safeDiv(worldScale.z, ps.z));
    }
}

Transform* Transform::find(std::string_view name) const {
    for (const auto& ch : owner_.children()) {
        // An object waiting to be destroyed is passed over, so a newer sibling with the same name
        // is found.
        if (!ch->destroyPending() && ch->name() == name) return &ch->transform();
    }
    return nullptr;
}

}  // namespace engine
