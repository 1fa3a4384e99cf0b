#include "engine/Engine.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "engine/Contain.h"

namespace engine {

namespace {
Engine* g_current = nullptr;
}

Engine::Engine()
    : settings_(std::make_unique<Settings>()),
      scene_(std::make_unique<Scene>()),
      previous_(g_current),
      mainThread_(std::this_thread::get_id()) {
    g_current = this;
    resources_.setRoot(Resources::locateDefaultRoot());
}

Engine::~Engine() {
    // The scene goes first, while routines, settings and the log still exist.
    scene_.reset();
    if (g_current == this) g_current = previous_;
}

Engine& Engine::current() {
    if (g_current == nullptr) {
        std::fprintf(stderr, "[error] no engine exists\n");
        std::abort();
    }
    return *g_current;
}

Engine* Engine::currentOrNull() { return g_current; }

void Engine::post(std::function<void()> event) {
    {
        std::lock_guard lock(eventsMutex_);
        queued_.push_back(std::move(event));
    }
    if (eventWake_) eventWake_();
}

bool Engine::hasPendingEvents() const {
    std::lock_guard lock(eventsMutex_);
    return !queued_.empty();
}

void Engine::dispatchEvents() {
    {
        std::lock_guard lock(eventsMutex_);
        if (queued_.empty()) return;
        delivering_.swap(queued_);
    }
    active_ = true;
    deliver();
    // Between frames (the desktop host delivers at once) a scene load an
    // event asked for happens when the delivery is over.
    scene_->runDeferredLoad();
}

void Engine::deliverNow(const std::function<void()>& event) {
    active_ = true;
    {
        Scene::Busy busy(*scene_);
        runContained(event, [] { return "posted event"; });
    }
    scene_->runDeferredLoad();
}

void Engine::deliver() {
    Scene::Busy busy(*scene_);
    // Keep the vector's storage: moved out and back, so steady delivery does
    // not allocate.
    auto batch = std::move(delivering_);
    for (auto& ev : batch) {
        if (ev) runContained(ev, [] { return "posted event"; });
    }
    batch.clear();
    delivering_ = std::move(batch);
}

void Engine::runFrame() {
    runFramePhases();
    // A scene load asked for during the frame happens here, at its end.
    scene_->runDeferredLoad();
}

void Engine::runFramePhases() {
    Scene::Busy busy(*scene_);
    dispatchEvents();
    clock_.beginFrame();
    scene_->startPending();
    scene_->update();
    routines_.resumeAll(clock_.frameCount());
    overlay_.beginFrame();
    // A hook may add hooks (run from the next frame on) or remove hooks (not
    // run any more, from this frame on).
    lateHooks_.notifyContained("late hook");
    overlay_.endFrame(trace_, clock_.frameCount());
    input_.endFrame();
    scene_->processDestroyed();
    // What the frames after this one wait on, or may act on.
    if (routines_.count() > 0 || input_.anyDown() || !overlay_.labels().empty() ||
        (transferFactory_ && transferFactory_->active() > 0))
        active_ = true;
}

bool Engine::takeQuiet() {
    const std::uint64_t changes = scene_->changes();
    const bool quiet = !active_ && changes == sceneChanges_;
    sceneChanges_ = changes;
    active_ = false;
    return quiet;
}

int Engine::addLateHook(std::function<void()> hook, std::string name) {
    return lateHooks_.add(std::move(hook), std::move(name));
}

void Engine::removeLateHook(int id) { lateHooks_.remove(id); }

bool Engine::onMainThread() const { return std::this_thread::get_id() == mainThread_; }

}  // namespace engine
