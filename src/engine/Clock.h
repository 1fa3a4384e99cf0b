// The engine's clocks.
//
// - time(): the frame clock, in seconds; one value throughout a frame; moves
//   by the scaled step of each frame (time scale 0 stops it).
// - deltaTime(): the scaled step of this frame; unscaledDeltaTime() unscaled.
// - realtimeSinceStartup(): real seconds since start, whatever the time scale.
//   In real mode it reads the system's monotonic clock at every call; in
//   virtual mode it is the virtual clock, which moves only when the host
//   advances it (each frame by the fixed step, or by advanceVirtual()).
// - targetFrameRate(): frames per second the host paces to (0 or less: the
//   host's default of 60); timeScale(): factor of the frame clock.
#pragma once

#include <chrono>
#include <cstdint>

namespace engine {

class Clock {
public:
    enum class Mode { Virtual, Real };

    // A real frame step is capped so that a stalled frame does not throw the
    // frame clock forward by seconds at once.
    static constexpr double kMaxRealStep = 1.0 / 3.0;

    Clock();

    Mode mode() const { return mode_; }
    void setMode(Mode m);

    float time() const { return static_cast<float>(time_); }
    double timeExact() const { return time_; }
    float deltaTime() const { return static_cast<float>(delta_); }
    float unscaledDeltaTime() const { return static_cast<float>(unscaledDelta_); }
    float realtimeSinceStartup() const { return static_cast<float>(realNow()); }
    double realNow() const;
    std::uint64_t frameCount() const { return frameCount_; }

    float timeScale() const { return timeScale_; }
    void setTimeScale(float s) { timeScale_ = s < 0 ? 0 : s; }
    int targetFrameRate() const { return targetFrameRate_; }
    void setTargetFrameRate(int fps) { targetFrameRate_ = fps; }
    // The frame period the host paces to: 1 / target frame rate, or 1/60.
    double framePeriod() const { return targetFrameRate_ > 0 ? 1.0 / targetFrameRate_ : 1.0 / 60.0; }

    // Virtual mode: fixed step per frame (0: the frame period).
    void setVirtualStep(double seconds) { virtualStep_ = seconds; }
    double virtualStep() const { return virtualStep_ > 0 ? virtualStep_ : framePeriod(); }
    // Virtual mode: moves real time on without a frame (tests, scenarios).
    void advanceVirtual(double seconds) { virtualNow_ += seconds; }

    // Called by the engine at the start of each frame.
    void beginFrame();

private:
    Mode mode_ = Mode::Virtual;
    double time_ = 0;
    double delta_ = 0;
    double unscaledDelta_ = 0;
    double lastFrameReal_ = 0;
    double virtualNow_ = 0;
    double virtualStep_ = 0;
    float timeScale_ = 1.0f;
    int targetFrameRate_ = -1;
    std::uint64_t frameCount_ = 0;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace engine
