#include "net/WWWThreadClient.h"

#include <chrono>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "net/RequestBuild.h"

namespace WWWKit {

WWWThreadClient::WWWThreadClient()
    : mSleep([](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }) {}

WWWThreadClient::~WWWThreadClient() {
    // Comes before the join, so that Watch leaves its loop at its next check and not at the end of
    // the transfer.
    Dispose();
    if (!mThread.joinable()) return;
    if (mThread.get_id() == std::this_thread::get_id()) {
        mThread.detach();  // destroyed from its own callback: the worker ends right after
    } else {
        mThread.join();
    }
}

void WWWThreadClient::Execute(const std::string& url, float timeout, const engine::StringMap* paramDic,
                              WWWCallback* callback) {
    if (mWorking.load()) {
        // The worker reads these fields: leave them alone while it runs.
        engine::logError("WWWThreadClient: a request is still being watched; the new one is ignored");
        return;
    }
    mCallback = callback;
    mUrl = url;
    mTimeout = timeout;
    if (paramDic != nullptr) {
        for (const auto& [name, value] : *paramDic) AddData(name, value);
    }
    Request();
}

void WWWThreadClient::Request() {
    if (mWorking.load()) {
        engine::logError("WWWThreadClient: a request is still being watched; the new one is ignored");
        return;
    }
    if (mThread.joinable()) {
        // The previous worker has reported; from inside its callback it is
        // let go, elsewhere awaited.
        if (mThread.get_id() == std::this_thread::get_id()) {
            mThread.detach();
        } else {
            mThread.join();
        }
    }

    mDisposed.store(false);
    mStartError.clear();
    mWww.reset();
    engine::Engine* e = engine::Engine::currentOrNull();
    if (e != nullptr) mFramePeriod = e->clock().framePeriod();
    if (!mCallerError.empty()) {
        mStartError = mCallerError;
    } else if (e == nullptr || e->transferFactory() == nullptr) {
        mStartError = "no HTTP transfer facility is installed";
        engine::logError("WWWThreadClient: " + mStartError);
    } else {
        mWww = e->transferFactory()->start(detail::BuildRequest(mUrl, mForm, mHeaders, mFollowRedirects));
    }
    mWorking.store(true);
    mThread = std::thread([this] { Watch(); });
}

void WWWThreadClient::Dispose() {
    if (mWww && !mDisposed.exchange(true)) mWww->abort();
}

void WWWThreadClient::Watch() {
    if (mWww) {
        double elapsed = 0;
        while (!mDisposed.load()) {
            if (mWww->isDone()) break;
            // Time here is the sum of the periods slept, not a clock reading: at 1/60 a timeout of
            // 10 takes about 600 passes.
            if (mTimeout > 0 && elapsed >= static_cast<double>(mTimeout)) {
                Dispose();
                break;
            }
            mSleep(mFramePeriod);
            elapsed += mFramePeriod;
        }
    }
    mSleep(mFramePeriod);

    WWWCallback* cb = mCallback;
    // Read everything needed before the callback: it may destroy this object.
    const bool disposed = mDisposed.load();
    const std::string error = mWww ? mWww->error() : mStartError;
    const std::string body = (!disposed && error.empty() && mWww) ? mWww->text() : std::string();
    // From here on another Request may reset the fields, so the code below uses locals only.
    mWorking.store(false);
    if (cb == nullptr) return;
    if (disposed) {
        cb->OnTimeout(detail::kTimedOut);
    } else if (!error.empty()) {
        cb->OnFailed(error);
    } else {
        cb->OnSuccess(body);
    }
}

}  // namespace WWWKit
