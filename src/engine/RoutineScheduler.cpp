#include "engine/RoutineScheduler.h"

#include <algorithm>
#include <string>

#include "engine/Component.h"
#include "engine/Contain.h"
#include "engine/Log.h"

namespace engine {

void NextFrame::await_suspend(Routine::Handle h) noexcept {
    if (h.promise().root != nullptr) h.promise().root->leaf = h;
}

RoutineScheduler::~RoutineScheduler() {
    ++depth_;  // frames being destroyed may not start new routines here
    roots_.clear();
}

RoutineId RoutineScheduler::start(const Component* owner, Routine r, std::uint64_t frame) {
    if (!r.valid() || r.done()) return {};
    auto root = std::make_unique<RoutineRoot>();
    root->owner = owner;
    root->id = RoutineId{nextId_++};
    root->startedFrame = frame;
    root->routine = std::move(r);
    root->routine.handle().promise().root = root.get();
    RoutineRoot& ref = *root;
    roots_.push_back(std::move(root));
    ref.leaf = ref.routine.handle();
    auto leaf = std::exchange(ref.leaf, nullptr);
    ++depth_;
    leaf.resume();
    --depth_;
    // roots_ may have grown while the routine ran; `ref` stays valid (unique_ptr).
    finishIfDone(ref);
    RoutineId id = ref.stopped ? RoutineId{} : ref.id;
    if (depth_ == 0) sweep();
    return id;
}

void RoutineScheduler::finishIfDone(RoutineRoot& r) {
    if (r.stopped) return;
    if (r.routine.done()) {
        if (auto err = r.routine.handle().promise().error) {
            logFailure(r.owner != nullptr ? r.owner->describeHook("routine") : std::string("routine"), err);
        }
        r.stopped = true;
        dirty_ = true;
    } else if (!r.leaf) {
        // Suspended on something other than NextFrame: cannot happen with the
        // awaitables offered here, but never leave a routine that nobody resumes.
        logError("routine suspended without waiting for a frame; stopped");
        r.stopped = true;
        dirty_ = true;
    }
}

void RoutineScheduler::stop(RoutineId id) {
    for (auto& r : roots_) {
        if (r->id == id && !r->stopped) {
            r->stopped = true;
            dirty_ = true;
        }
    }
    if (depth_ == 0) sweep();
}

void RoutineScheduler::stopAll(const Component* owner) {
    for (auto& r : roots_) {
        if (r->owner == owner && !r->stopped) {
            r->stopped = true;
            dirty_ = true;
        }
    }
    if (depth_ == 0) sweep();
}

bool RoutineScheduler::running(RoutineId id) const {
    return std::any_of(roots_.begin(), roots_.end(), [&](const auto& r) { return r->id == id && !r->stopped; });
}

std::size_t RoutineScheduler::count() const {
    return static_cast<std::size_t>(
        std::count_if(roots_.begin(), roots_.end(), [](const auto& r) { return !r->stopped; }));
}

void RoutineScheduler::resumeAll(std::uint64_t frame) {
    // Index loop: routines started while others run are appended and are not
    // resumed in the frame they started in.
    for (std::size_t i = 0; i < roots_.size(); ++i) {
        RoutineRoot& r = *roots_[i];
        if (r.stopped || r.startedFrame == frame || !r.leaf) continue;
        auto leaf = std::exchange(r.leaf, nullptr);
        ++depth_;
        leaf.resume();
        --depth_;
        finishIfDone(r);
    }
    sweep();
}

void RoutineScheduler::sweep() {
    if (!dirty_) return;
    dirty_ = false;
    // Destroying a frame may destroy a component's objects, never restart a routine.
    ++depth_;
    std::vector<std::unique_ptr<RoutineRoot>> dead;
    for (auto& r : roots_) {
        if (r->stopped) dead.push_back(std::move(r));
    }
    std::erase(roots_, nullptr);
    dead.clear();
    --depth_;
}

}  // namespace engine
