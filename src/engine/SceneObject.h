// A named node of the scene: an active flag, a transform, children and
// components. Scene objects are created and destroyed through the Scene.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/Component.h"
#include "engine/Handle.h"
#include "engine/Transform.h"

namespace engine {

class Component;
class Scene;

class SceneObject : public Object {
public:
    SceneObject(Scene& scene, std::string name);
    ~SceneObject() override;

    const std::string& name() const { return name_; }
    void setName(std::string n) { name_ = std::move(n); }

    bool activeSelf() const { return active_; }
    bool activeInHierarchy() const;
    void setActive(bool on) { active_ = on; }
    bool destroyPending() const { return destroyPending_; }

    Transform& transform() { return transform_; }
    const Transform& transform() const { return transform_; }
    SceneObject* parent() const { return parent_; }
    const std::vector<std::unique_ptr<SceneObject>>& children() const { return children_; }
    Scene& scene() const { return scene_; }

    // Adds a component and runs its Awake() before returning it.
    template <class T, class... Args>
    requires std::is_base_of_v<Component, T> T& addComponent(Args&&... args) {
        auto c = std::make_unique<T>(std::forward<Args>(args)...);
        T& ref = *c;
        attach(std::move(c));
        return ref;
    }

    // First component of type T not being destroyed, or null.
    template <class T>
    T* getComponent() const {
        for (const auto& c : components_) {
            if (auto* t = dynamic_cast<T*>(c.get()); t != nullptr && !isPendingComponent(*c)) return t;
        }
        return nullptr;
    }
    // Components of type T on this object and all objects below it, in tree order.
    template <class T>
    void getComponentsInChildren(std::vector<T*>& out, bool includeInactive = false) const {
        if (!includeInactive && !activeInHierarchy()) return;
        for (const auto& c : components_) {
            if (auto* t = dynamic_cast<T*>(c.get()); t != nullptr && !isPendingComponent(*c)) out.push_back(t);
        }
        for (const auto& ch : children_) ch->getComponentsInChildren(out, includeInactive);
    }
    const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

private:
    void attach(std::unique_ptr<Component> c);
    static bool isPendingComponent(const Component& c);

    Scene& scene_;
    std::string name_;
    bool active_ = true;
    bool destroyPending_ = false;
    bool destroying_ = false;  // its destruction is under way (OnDestroy hooks run)
    bool survivesSceneLoad_ = false;
    SceneObject* parent_ = nullptr;
    Transform transform_;
    std::vector<std::unique_ptr<Component>> components_;
    std::vector<std::unique_ptr<SceneObject>> children_;
    friend class Scene;
    friend class Transform;
};

}  // namespace engine

template <class T>
T* engine::Component::getComponent() const {
    return owner_->getComponent<T>();
}
