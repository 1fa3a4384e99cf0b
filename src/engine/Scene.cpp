/*
 * Keeps the object tree and runs its components through start, update and destruction. The tree
 * owns its objects, while registry_ is a flat list of raw component pointers that startPending()
 * and update() walk in creation order. destroy() only marks and queues; processDestroyed() later
 * frees what was queued. A destroyed component leaves a null slot in registry_, which compact()
 * removes once no walk is running. busy_ decides whether load() acts at once or stores its build
 * for runDeferredLoad().
 */
#include "engine/Scene.h"

#include <algorithm>
#include <string>

#include "engine/Contain.h"
#include "engine/Engine.h"
#include "engine/Template.h"

namespace engine {

Scene::~Scene() {
    // Tear down without running OnDestroy of a scene that is going away with
    // the engine: components still get destroyed in tree order.
    tearingDown_ = true;
    // destroyNow() takes the root out of roots_, which is what ends this loop.
    while (!roots_.empty()) {
        destroyNow(*roots_.back());
    }
}

SceneObject& Scene::createObject(std::string name, SceneObject* parent) {
    auto obj = std::make_unique<SceneObject>(*this, std::move(name));
    // The reference outlives the move below, because only the owning pointer moves and the object
    // stays where it is on the heap.
    SceneObject& ref = *obj;
    ++objectCount_;
    if (parent != nullptr) {
        ref.parent_ = parent;
        parent->children_.push_back(std::move(obj));
        adoptChild(*parent, ref);
    } else {
        roots_.push_back(std::move(obj));
    }
    return ref;
}

SceneObject& Scene::instantiate(const Template& t) {
    SceneObject& obj = createObject(t.name);
    obj.transform().setLocalPosition(t.position);
    obj.transform().setLocalRotation(t.rotation);
    obj.transform().setLocalScale(t.scale);
    if (t.build) t.build(obj);
    return obj;
}

static SceneObject* findIn(const std::vector<std::unique_ptr<SceneObject>>& list, std::string_view name) {
    for (const auto& o : list) {
        // Skipping an inactive or pending object skips its whole subtree, so a match is active in
        // the hierarchy without a walk up its parents.
        if (!o->activeSelf() || o->destroyPending()) continue;
        if (o->name() == name) return o.get();
        if (SceneObject* f = findIn(o->children(), name)) return f;
    }
    return nullptr;
}

SceneObject* Scene::find(std::string_view name) const { return findIn(roots_, name); }

void Scene::registerComponent(Component& c) {
    // The stored index lets destroyComponentNow() clear the slot without a search, so it must
    // match the position in registry_.
    c.registryIndex_ = registry_.size();
    registry_.push_back(&c);
    ++unstarted_;
    ++changes_;
    ++componentCount_;
    const SceneObject& owner = *c.owner_;
    if (!owner.destroyPending_) return;
    // The object goes at the end of the frame and takes the component along;
    // the destruction walk picks it up even when it is already under way.
    c.destroyPending_ = true;
    if (owner.destroying_) {
        logError("component " + c.typeName() + " added to '" + owner.name() +
                 "' while it is being destroyed: destroyed with it");
    }
}

void Scene::adoptChild(SceneObject& parent, SceneObject& child) {
    if (!parent.destroyPending_ || child.destroyPending_) return;
    // The child is marked but not queued: destroying the parent reaches it through children_.
    markPending(child);
    if (parent.destroying_) {
        logError("object '" + child.name() + "' created under '" + parent.name() +
                 "' while it is being destroyed: destroyed with it");
    }
}

// Flags the whole subtree at once, so lookups and update() pass over it although its memory stays
// until destroyNow().
void Scene::markPending(SceneObject& obj) {
    obj.destroyPending_ = true;
    for (auto& c : obj.components_) c->destroyPending_ = true;
    for (auto& ch : obj.children_) markPending(*ch);
}

void Scene::destroy(SceneObject& obj) {
    // An object already marked is either queued or goes down with a marked parent, so it is not
    // queued again.
    if (obj.destroyPending_) return;
    markPending(obj);
    pendingObjects_.emplace_back(&obj);
}

void Scene::destroy(Component& c) {
    if (c.destroyPending_) return;
    c.destroyPending_ = true;
    pendingComponents_.emplace_back(&c);
}

// loadNow() reads the flag on roots only, so a mark asked for on a child goes to the root above
// it.
void Scene::markSurvivesSceneLoad(SceneObject& obj) {
    SceneObject* root = &obj;
    while (root->parent_ != nullptr) root = root->parent_;
    root->survivesSceneLoad_ = true;
}

void Scene::load(std::function<void(Scene&)> build) {
    if (busy_ > 0) {
        deferredLoad_ = std::move(build);
        // A separate flag is needed because an empty build is a valid request: it clears the scene
        // and builds nothing.
        loadDeferred_ = true;
        return;
    }
    // While this span is open, a load() called from a hook or the build is stored instead of
    // re-entering loadNow().
    Busy busy(*this);
    loadNow(build);
    // Loads asked for by OnDestroy hooks or by the build run after this one.
    runDeferredLoadsWhileBusy();
}

void Scene::runDeferredLoad() {
    if (busy_ > 0 || !loadDeferred_) return;
    Busy busy(*this);
    runDeferredLoadsWhileBusy();
}

void Scene::runDeferredLoadsWhileBusy() {
    while (loadDeferred_) {
        // Flag and build are taken before loadNow() runs, so a build that calls load() itself sets
        // them afresh and the loop makes another round for it.
        loadDeferred_ = false;
        auto build = std::move(deferredLoad_);
        deferredLoad_ = nullptr;
        loadNow(build);
        processDestroyed();
    }
}

void Scene::loadNow(const std::function<void(Scene&)>& build) {
    ++changes_;
    // The roots are collected first because destroyNow() erases from roots_, and a hook may change
    // that list too.
    std::vector<Handle<SceneObject>> doomed;
    for (auto& r : roots_) {
        if (!r->survivesSceneLoad_) doomed.emplace_back(r.get());
    }
    for (auto& h : doomed) {
        if (SceneObject* o = h.get()) {
            markPending(*o);
            destroyNow(*o);
        }
    }
    compact();
    if (build) build(*this);
}

void Scene::startPending() {
    if (unstarted_ == 0) return;
    // Index walk over the components there when the phase began: a hook may
    // add components (they start next frame), the registry is not compacted
    // while the walk runs.
    ++walking_;
    const std::size_t n = registry_.size();
    for (std::size_t i = 0; i < n && i < registry_.size(); ++i) {
        Component* c = registry_[i];
        // Inactive or disabled components stay counted in unstarted_ and are tried again the next
        // time this phase runs.
        if (c == nullptr || c->started_ || !c->isActiveAndEnabled()) continue;
        // Set before the hook runs, so a Start() that fails is not called a second time.
        c->started_ = true;
        --unstarted_;
        ++changes_;
        runContained([c] { c->Start(); }, [c] { return c->describeHook("Start"); });
    }
    --walking_;
}

void Scene::update() {
    ++walking_;
    const std::size_t n = registry_.size();
    for (std::size_t i = 0; i < n && i < registry_.size(); ++i) {
        Component* c = registry_[i];
        // The flags are read when each component's turn comes, so one that an earlier Update()
        // disabled or marked for destruction is skipped in this same walk.
        if (c == nullptr || !c->started_ || !c->enabled_ || c->destroyPending_) continue;
        if (!c->owner_->activeInHierarchy()) continue;
        runContained([c] { c->Update(); }, [c] { return c->describeHook("Update"); });
    }
    --walking_;
}

void Scene::destroyComponentNow(Component& c) {
    ++changes_;
    if (!tearingDown_) runContained([&] { c.OnDestroy(); }, [&] { return c.describeHook("OnDestroy"); });
    // Comes after OnDestroy(), so routines started by that hook are stopped as well.
    if (Engine* e = Engine::currentOrNull()) e->routines().stopAll(&c);
    c.markDead();
    if (c.registryIndex_ < registry_.size() && registry_[c.registryIndex_] == &c) {
        registry_[c.registryIndex_] = nullptr;
        needsCompact_ = true;
    }
    // A component that never started still counts as waiting; without this, startPending() would
    // keep walking the registry for nothing.
    if (!c.started_) --unstarted_;
    --componentCount_;
}

void Scene::destroyNow(SceneObject& obj) {
    ++changes_;
    obj.destroyPending_ = true;
    obj.destroying_ = true;
    // Children first, then this object's components, then the object itself.
    // An OnDestroy may still attach children or components to this object:
    // walk until neither list has anything left (index walk, the list may grow).
    std::size_t next = 0;
    // Children are checked again on each round. If the first of two components attaches a child in
    // OnDestroy(), next is 1, the child is destroyed, and then component 1 follows.
    for (;;) {
        if (!obj.children_.empty()) {
            destroyNow(*obj.children_.back());
        } else if (next < obj.components_.size()) {
            Component& c = *obj.components_[next++];
            if (c.alive()) destroyComponentNow(c);
        } else {
            break;
        }
    }
    obj.markDead();
    --objectCount_;
    auto& siblings = siblingsOf(obj);
    auto it = std::find_if(siblings.begin(), siblings.end(), [&](const auto& p) { return p.get() == &obj; });
    if (it != siblings.end()) {
        // The object leaves the list before its destructor runs, so the list is not in the middle
        // of an erase at that time.
        std::unique_ptr<SceneObject> doomed = std::move(*it);
        siblings.erase(it);
        doomed.reset();
    }
}

std::vector<std::unique_ptr<SceneObject>>& Scene::siblingsOf(SceneObject& obj) {
    return obj.parent_ != nullptr ? obj.parent_->children_ : roots_;
}

void Scene::processDestroyed() {
    // OnDestroy may ask for further destruction: loop until nothing is left.
    while (!pendingObjects_.empty() || !pendingComponents_.empty()) {
        // The queue is moved out because hooks may append to it during the walk; what they add is
        // handled in the next round.
        auto objects = std::move(pendingObjects_);
        pendingObjects_.clear();
        for (auto& h : objects) {
            if (SceneObject* o = h.get()) destroyNow(*o);
        }
        auto comps = std::move(pendingComponents_);
        pendingComponents_.clear();
        for (auto& h : comps) {
            Component* c = h.get();
            // The component may have gone with its object in the pass above.
            if (c == nullptr) continue;
            SceneObject& owner = *c->owner_;
            destroyComponentNow(*c);
            // destroyComponentNow() leaves the memory alone; the component is freed here.
            std::erase_if(owner.components_, [&](const auto& p) { return p.get() == c; });
        }
    }
    compact();
}

void Scene::compact() {
    // During a walk the request stays set for a later call, since moving entries would shift the
    // walk's indices.
    if (!needsCompact_ || walking_ > 0) return;
    needsCompact_ = false;
    std::erase(registry_, nullptr);
    // With slots A, null, C, the erase moves C from 2 to 1, so the stored indices must be renewed.
    for (std::size_t i = 0; i < registry_.size(); ++i) registry_[i]->registryIndex_ = i;
}

}  // namespace engine
