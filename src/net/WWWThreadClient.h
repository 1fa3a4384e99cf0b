// Sends one HTTP request like WWWClient, but watches it on a worker thread
// of its own and reports there, through the same WWWCallback.
//
// It adds no common field or header. The transfer itself is advanced by the
// engine's frames on the main thread; the worker only reads its status
// (which the transfer facility allows from any thread) once per frame period
// (1 / the engine's target frame rate at the time of Request, or 1/60).
// The callback runs on the worker: a callback that touches main-thread
// state must hand the work over itself (Engine::post).
//
// Dispose may be called from any thread. The transfer is released at most
// once: whoever first turns mDisposed from false to true aborts it; the
// worker then reports OnTimeout("Timed out") exactly once.
//
// Destroying the object disposes a running request and waits for the worker
// to end (at most about one frame period; the callback may still run). From
// inside its own callback it does not wait.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "engine/Form.h"
#include "engine/Transfer.h"
#include "net/RequestBuild.h"
#include "net/WWWCallback.h"

namespace WWWKit {

class WWWThreadClient : public RequestParts {
public:
    WWWThreadClient();
    ~WWWThreadClient();
    WWWThreadClient(const WWWThreadClient&) = delete;
    WWWThreadClient& operator=(const WWWThreadClient&) = delete;

    void Execute(const std::string& url, float timeout, const engine::StringMap* paramDic, WWWCallback* callback);
    // Starts the transfer and the worker; returns at once. Ignored (with an
    // error line) while a worker of this object still runs.
    void Request();
    void Dispose();

    // How the worker waits one frame period (seconds). Tests replace it to
    // count passes instead of sleeping; set it before Request.
    void SetSleeper(std::function<void(double)> sleeper) { mSleep = std::move(sleeper); }
    bool Working() const { return mWorking.load(); }

private:
    void Watch();

    std::thread mThread;
    WWWCallback* mCallback = nullptr;
    std::string mUrl;
    std::unique_ptr<engine::Transfer> mWww;
    std::atomic<bool> mDisposed{false};

    double mFramePeriod = 1.0 / 60.0;
    std::string mStartError;
    std::function<void(double)> mSleep;
    std::atomic<bool> mWorking{false};
};

}  // namespace WWWKit
