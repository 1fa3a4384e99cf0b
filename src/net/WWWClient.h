// A scene component that sends one HTTP request and reports its outcome once.
//
//   auto& www = obj.addComponent<WWWKit::WWWClient>();
//   www.AddData("product_id", id);
//   www.Execute(url, 10, nullptr, this);   // this: a WWWCallback
//
// Execute adds the field "client_timestamp" and the common headers (session,
// web view user id when known; terminal type, app version, OS and device
// model always), starts the transfer and watches it once per frame with the
// timeout on the frame clock. Then exactly one of OnSuccess, OnFailed,
// OnTimeout("Timed out") is called and, after a text request, the component
// removes itself from its scene object. A byte request (ExecuteDL) reports
// through a WWWDLCallback and the component stays.
//
// Destroying the component (or its object) while it waits aborts the
// transfer and reports nothing. A callback that is a component destroyed in
// the meantime is not called either.
//
// Caller errors (a header name added twice, also by Execute's own common
// headers) refuse the request: nothing is sent and the request reports
// OnFailed with the reason, one frame after it was started.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/Component.h"
#include "engine/Form.h"
#include "engine/Routine.h"
#include "engine/Transfer.h"
#include "net/RequestBuild.h"
#include "net/WWWCallback.h"
#include "net/WWWDLCallback.h"

namespace WWWKit {

class WWWClient : public engine::Component, public RequestParts {
public:
    // `paramDic` may be null; its entries become form fields in its order.
    void Execute(const std::string& url, float timeout, const engine::StringMap* paramDic, WWWCallback* callback);
    void ExecuteDL(const std::string& url, float timeout, WWWDLCallback* callback);
    // Send with what the client holds, adding nothing. A request already
    // waiting is not replaced: the call logs an error and does nothing.
    void Request();
    void RequestDL();
    // Aborts a transfer that still runs; the request then reports a timeout.
    void Dispose();

    // The running (or last) transfer, null before the first request.
    const engine::Transfer* Www() const { return mWww.get(); }
    bool Waiting() const { return mWaiting; }

private:
    engine::Routine RequestRoutine();
    engine::Routine RequestDLRoutine();
    engine::Routine Run(bool bytes);
    engine::Routine CheckTimeout();
    bool Begin();
    void TraceRequest(const engine::TransferRequest& r) const;
    void TraceOutcome(std::string_view outcome, const std::string& error, std::size_t bytes) const;

    detail::CallbackRef<WWWCallback> mCallback;
    detail::CallbackRef<WWWDLCallback> mCallbackDL;
    std::string mUrl;
    std::unique_ptr<engine::Transfer> mWww;
    bool mDisposed = false;

    std::string mStartError;  // why the last request could not start
    bool mWaiting = false;
};

}  // namespace WWWKit
