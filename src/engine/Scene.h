// The loaded scene: root objects, the registry of components in creation
// order, and the frame phases that drive them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Component.h"
#include "engine/SceneObject.h"

namespace engine {

struct Template;

class Scene {
public:
    Scene() = default;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    ~Scene();

    // A new active object at the root, or under `parent` (local pose identity).
    SceneObject& createObject(std::string name, SceneObject* parent = nullptr);
    // A fresh copy of a template at the root, with the template's name and pose.
    SceneObject& instantiate(const Template& t);

    // The first object with that name that is active in the hierarchy and not
    // being destroyed, searching depth first in creation order.
    SceneObject* find(std::string_view name) const;
    // The first component of type T, in creation order, that is enabled, on an
    // object active in the hierarchy, and not being destroyed.
    template <class T>
    T* findObjectOfType() const {
        for (Component* c : registry_) {
            if (c == nullptr || c->destroyPending_ || !c->enabled_) continue;
            if (auto* t = dynamic_cast<T*>(c); t != nullptr && c->owner_->activeInHierarchy()) return t;
        }
        return nullptr;
    }

    // Destruction takes effect at the end of the current frame (processDestroyed).
    // What is attached to an object awaiting destruction is destroyed with it;
    // attaching to an object whose destruction is under way (from an OnDestroy)
    // also logs an error line.
    void destroy(SceneObject& obj);
    void destroy(Component& c);

    // Marks a root object to survive load() (its children go with it).
    void markSurvivesSceneLoad(SceneObject& obj);
    // Destroys every root object not marked to survive, then builds. Outside
    // a frame this happens at once. Asked for while a frame or an event
    // delivery runs (from a hook, a routine, an event), it happens when that
    // ends, after the frame's destruction; the build is kept until then, so it
    // must capture by value. Asked for twice before then, the last one wins.
    void load(std::function<void(Scene&)> build);

    const std::vector<std::unique_ptr<SceneObject>>& roots() const { return roots_; }
    std::size_t objectCount() const { return objectCount_; }
    std::size_t componentCount() const { return componentCount_; }
    // Counts what changed the scene's make-up: a component added, started
    // or destroyed, an object destroyed, a load.
    std::uint64_t changes() const { return changes_; }

    // Frame phases, run by the engine.
    void startPending();
    void update();
    void processDestroyed();

    // Marks a span in which components run (a frame, an event delivery):
    // load() waits for its end. Spans nest; runDeferredLoad() carries out a
    // waiting load once the outermost span has ended.
    class Busy {
    public:
        explicit Busy(Scene& s) : s_(s) { ++s_.busy_; }
        ~Busy() { --s_.busy_; }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        Scene& s_;
    };
    void runDeferredLoad();

private:
    friend class SceneObject;
    friend class Transform;
    void registerComponent(Component& c);
    void adoptChild(SceneObject& parent, SceneObject& child);
    void loadNow(const std::function<void(Scene&)>& build);
    void runDeferredLoadsWhileBusy();
    void markPending(SceneObject& obj);
    void destroyNow(SceneObject& obj);
    void destroyComponentNow(Component& c);
    void compact();
    std::vector<std::unique_ptr<SceneObject>>& siblingsOf(SceneObject& obj);

    std::vector<std::unique_ptr<SceneObject>> roots_;
    std::vector<Component*> registry_;
    std::vector<Handle<SceneObject>> pendingObjects_;
    std::vector<Handle<Component>> pendingComponents_;
    std::size_t unstarted_ = 0;
    std::uint64_t changes_ = 0;
    std::size_t objectCount_ = 0;
    std::size_t componentCount_ = 0;
    std::function<void(Scene&)> deferredLoad_;
    bool loadDeferred_ = false;
    int busy_ = 0;
    int walking_ = 0;  // > 0 while a phase walks the registry: no compaction
    bool needsCompact_ = false;
    bool tearingDown_ = false;
};

}  // namespace engine
