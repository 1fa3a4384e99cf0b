/*
 * Checks activity up the parent chain and attaches components to their object and scene.
 */
#include "engine/SceneObject.h"

#include "engine/Contain.h"
#include "engine/Scene.h"

namespace engine {

SceneObject::SceneObject(Scene& scene, std::string name) : scene_(scene), name_(std::move(name)), transform_(*this) {}

SceneObject::~SceneObject() = default;

bool SceneObject::activeInHierarchy() const {
    for (const SceneObject* o = this; o != nullptr; o = o->parent_) {
        if (!o->active_) return false;
    }
    return true;
}

bool SceneObject::isPendingComponent(const Component& c) { return c.destroyPending_; }

void SceneObject::attach(std::unique_ptr<Component> c) {
    Component& ref = *c;
    // The owner must be set before registerComponent(), which reads it. Awake() comes last, on an
    // owned and registered component, and runs even when the object is inactive.
    ref.owner_ = this;
    components_.push_back(std::move(c));
    scene_.registerComponent(ref);
    runContained([&] { ref.Awake(); }, [&] { return ref.describeHook("Awake"); });
}

}  // namespace engine
