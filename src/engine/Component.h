// Base of every scene component.
//
// Lifecycle, called by the engine on the main thread:
//   Awake()     when the component is added to its scene object;
//   Start()     before its first per-frame step, on the first frame in which
//               it is enabled and its object is active in the hierarchy;
//   Update()    on every frame while enabled and active;
//   OnDestroy() when it is destroyed (at the end of the frame in which its
//               destruction, or its object's, was asked for).
// Routines started by a component stop when it is destroyed.
// An exception a hook throws is logged as one error line naming the hook,
// the class and the object; the component and the frame go on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/Handle.h"
#include "engine/Routine.h"

namespace engine {

class SceneObject;
class Transform;
class Engine;

class Component : public Object {
public:
    Component() = default;
    ~Component() override = default;

    SceneObject& sceneObject() const { return *owner_; }
    Transform& transform() const;
    const std::string& objectName() const;
    // The component's own class, as written in code ("ShopBuyApi").
    std::string typeName() const;
    // "<hook> of <class> on '<object>'": how error lines name a hook that failed.
    std::string describeHook(std::string_view hook) const;

    bool enabled() const { return enabled_; }
    void setEnabled(bool on) { enabled_ = on; }
    bool isActiveAndEnabled() const;
    bool destroyPending() const { return destroyPending_; }
    bool started() const { return started_; }

    // Runs `r` up to its first wait; it then resumes once per frame.
    RoutineId startRoutine(Routine r);
    void stopRoutine(RoutineId id);
    void stopAllRoutines();

    // First component of type T on the same scene object, or null.
    template <class T>
    T* getComponent() const;

protected:
    virtual void Awake() {}
    virtual void Start() {}
    virtual void Update() {}
    virtual void OnDestroy() {}

private:
    SceneObject* owner_ = nullptr;
    std::size_t registryIndex_ = 0;
    bool enabled_ = true;
    bool started_ = false;
    bool destroyPending_ = false;
    friend class SceneObject;
    friend class Scene;
};

}  // namespace engine

// SceneObject.h completes the component's templates.
#include "engine/SceneObject.h"
