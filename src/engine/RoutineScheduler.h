// Runs the started routines of all components, once per frame.
#pragma once

#include <memory>
#include <vector>

#include "engine/Routine.h"

namespace engine {

class Component;

struct RoutineRoot {
    Routine routine;               // the top frame; owns the child frames
    std::coroutine_handle<> leaf;  // the innermost frame waiting for the next frame
    const Component* owner = nullptr;
    RoutineId id;
    std::uint64_t startedFrame = 0;
    bool stopped = false;
};

class RoutineScheduler {
public:
    RoutineScheduler() = default;
    RoutineScheduler(const RoutineScheduler&) = delete;
    RoutineScheduler& operator=(const RoutineScheduler&) = delete;
    ~RoutineScheduler();

    // Runs `r` up to its first wait. Returns an empty id when it ended there.
    RoutineId start(const Component* owner, Routine r, std::uint64_t frame);
    void stop(RoutineId id);
    void stopAll(const Component* owner);
    bool running(RoutineId id) const;
    std::size_t count() const;

    // Resumes every routine waiting for a frame (not those started in `frame`).
    void resumeAll(std::uint64_t frame);

private:
    void finishIfDone(RoutineRoot& r);
    void sweep();

    std::vector<std::unique_ptr<RoutineRoot>> roots_;
    std::uint64_t nextId_ = 1;
    int depth_ = 0;  // > 0 while a routine runs; stops are then only marked
    bool dirty_ = false;
};

}  // namespace engine
