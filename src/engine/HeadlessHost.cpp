#include "engine/HeadlessHost.h"

#include <chrono>
#include <thread>

namespace engine {

void HeadlessHost::frame(Pacing pacing) {
    Clock& clock = engine_.clock();
    if (pacing == Pacing::Virtual) {
        clock.setMode(Clock::Mode::Virtual);
        engine_.runFrame();
        nextDeadline_ = -1;
        return;
    }
    clock.setMode(Clock::Mode::Real);
    const double now = clock.realNow();
    if (nextDeadline_ < 0 || nextDeadline_ < now - clock.framePeriod()) nextDeadline_ = now;
    // Until the next frame is due, running transfers advance as their data
    // arrives (a TLS handshake takes several round trips); with none in
    // flight the host simply sleeps.
    TransferFactory* transfers = engine_.transferFactory();
    for (double left = nextDeadline_ - now; left > 0; left = nextDeadline_ - clock.realNow()) {
        if (transfers == nullptr || !transfers->waitAndAdvance(left)) {
            std::this_thread::sleep_for(std::chrono::duration<double>(left));
            break;
        }
    }
    engine_.runFrame();
    nextDeadline_ += clock.framePeriod();
}

void HeadlessHost::runFrames(std::uint64_t frames, Pacing pacing) {
    for (std::uint64_t i = 0; i < frames && !stop_; ++i) frame(pacing);
}

void HeadlessHost::runFor(double seconds, Pacing pacing) {
    Clock& clock = engine_.clock();
    clock.setMode(pacing == Pacing::Virtual ? Clock::Mode::Virtual : Clock::Mode::Real);
    const double end = clock.realNow() + seconds;
    while (!stop_ && clock.realNow() < end) frame(pacing);
}

}  // namespace engine
