/*
 * Turns virtual or monotonic time into a step per frame, and adds that step, scaled, to the frame
 * time.
 */
#include "engine/Clock.h"

#include <algorithm>

namespace engine {

Clock::Clock() : start_(std::chrono::steady_clock::now()) {}

void Clock::setMode(Mode m) {
    if (m == mode_) return;
    // Keep real time continuous across the switch.
    if (m == Mode::Virtual) {
        // Must run before mode_ changes, because realNow() reads the time of the current mode.
        virtualNow_ = realNow();
    } else {
        start_ = std::chrono::steady_clock::now() - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                        std::chrono::duration<double>(virtualNow_));
    }
    mode_ = m;
}

double Clock::realNow() const {
    if (mode_ == Mode::Virtual) return virtualNow_;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Clock::beginFrame() {
    double step;
    if (mode_ == Mode::Virtual) {
        step = virtualStep();
        virtualNow_ += step;
        lastFrameReal_ = virtualNow_;
    } else {
        double now = realNow();
        // The first frame has no predecessor to measure from, so it takes the nominal period.
        // Later, a stall of 2 seconds counts as 1/3.
        step = frameCount_ == 0 ? framePeriod() : std::clamp(now - lastFrameReal_, 0.0, kMaxRealStep);
        lastFrameReal_ = now;
    }
    ++frameCount_;
    unscaledDelta_ = step;
    delta_ = step * timeScale_;
    time_ += delta_;
}

}  // namespace engine
