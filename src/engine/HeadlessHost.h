// Runs an engine's frames without a window: on the virtual clock (fixed
// step, as fast as possible) or paced in real time at the target frame rate.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/Engine.h"

namespace engine {

enum class Pacing { Virtual, Real };

class HeadlessHost {
public:
    explicit HeadlessHost(Engine& e) : engine_(e) {}

    // Runs `frames` frames, or fewer when a stop is requested.
    void runFrames(std::uint64_t frames, Pacing pacing);
    // Runs frames until `seconds` of real (or virtual) time have passed.
    void runFor(double seconds, Pacing pacing);

    void requestStop() { stop_ = true; }
    bool stopRequested() const { return stop_; }

private:
    void frame(Pacing pacing);
    Engine& engine_;
    std::atomic<bool> stop_{false};
    double nextDeadline_ = -1;
};

}  // namespace engine
