#include "net/WWWClient.h"

#include "core/DataManager.h"
#include "core/Define.h"
#include "core/PlayerPrefsUtil.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Secrets.h"
#include "engine/Trace.h"
#include "net/ApiTimeStamp.h"

namespace WWWKit {

namespace {
// An address as the trace shows it: the session key masked.
std::string ShownUrl(const std::string& url) {
    // Both branches are views, so the conditional copies no string; the view points into the
    // DataManager's session id and is needed only for this call.
    DataManager* dm = DataManager::Instance();
    return engine::withSessionMasked(url, dm != nullptr ? std::string_view(dm->session_id) : std::string_view());
}
}  // namespace

void WWWClient::Execute(const std::string& url, float timeout, const engine::StringMap* paramDic,
                        WWWCallback* callback) {
    mUrl = url;
    mTimeout = timeout;
    mCallback = detail::CallbackRef<WWWCallback>(callback);

    AddData("client_timestamp", ApiTimeStamp());

    if (DataManager* dm = DataManager::Instance(); dm != nullptr && !dm->session_id.empty()) {
        AddHeader(std::string(Define::HEADER_KEY_SESSION_ID), dm->session_id);
    }
    // The id goes as stored; only what no header can carry (a line break,
    // NUL) leaves the header out, with one line.
    const std::string uid = PlayerPrefsUtil::LoadString(Define::PREFS_KEY_WEBVIEW_UID);
    if (uid.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        engine::logError(
            "WWWClient: the stored webv_uid holds a line break or NUL, which no header carries; sent "
            "without it");
    } else if (!uid.empty()) {
        AddHeader(std::string(Define::HEADER_KEY_WEBVIEW_UID), uid);
    }

    const engine::AppInfo& app = engine::Engine::current().app();
    std::string terminalType = "ios";
    std::string osVersion;
    std::string deviceModel;
    if (app.platform == engine::Platform::Android) {
        terminalType = "android";
        osVersion = app.osDescription;
        deviceModel = app.deviceModel;
    } else if (app.platform == engine::Platform::IPhone) {
        osVersion = app.osDescription;
    }

    if (paramDic != nullptr) {
        for (const auto& [name, value] : *paramDic) AddData(name, value);
    }

    AddHeader(std::string(Define::HEADER_KEY_TERMINAL_TYPE), terminalType);
    AddHeader(std::string(Define::HEADER_KEY_APP_VERSION), std::string(Define::APP_VERSION));
    AddHeader(std::string(Define::HEADER_KEY_OS_VERSION), osVersion);
    AddHeader(std::string(Define::HEADER_KEY_DEVICE_MODEL), deviceModel);

    Request();
}

void WWWClient::ExecuteDL(const std::string& url, float timeout, WWWDLCallback* callback) {
    mCallbackDL = detail::CallbackRef<WWWDLCallback>(callback);
    mUrl = url;
    mTimeout = timeout;
    RequestDL();
}

void WWWClient::Request() {
    if (mWaiting) {
        engine::logError("WWWClient: a request is already waiting; the new one is ignored");
        return;
    }
    startRoutine(RequestRoutine());
}

void WWWClient::RequestDL() {
    if (mWaiting) {
        engine::logError("WWWClient: a request is already waiting; the new one is ignored");
        return;
    }
    startRoutine(RequestDLRoutine());
}

// Sets the flag along with the abort, so repeated calls abort once. Nothing is reported from here:
// Run finds mDisposed set when it resumes and takes the timeout branch.
void WWWClient::Dispose() {
    if (mWww && !mDisposed) {
        mWww->abort();
        mDisposed = true;
    }
}

engine::Routine WWWClient::RequestRoutine() { return Run(false); }
engine::Routine WWWClient::RequestDLRoutine() { return Run(true); }

bool WWWClient::Begin() {
    mDisposed = false;
    mStartError.clear();
    if (!mCallerError.empty()) {
        mStartError = mCallerError;
        return false;
    }
    engine::TransferFactory* factory = engine::Engine::current().transferFactory();
    if (factory == nullptr) {
        mStartError = "no HTTP transfer facility is installed";
        engine::logError("WWWClient: " + mStartError);
        return false;
    }
    engine::TransferRequest r = detail::BuildRequest(mUrl, mForm, mHeaders, mFollowRedirects);
    TraceRequest(r);
    mWww = factory->start(std::move(r));
    return true;
}

engine::Routine WWWClient::Run(bool bytes) {
    mWaiting = true;
    if (Begin()) {
        co_await CheckTimeout();
    } else {
        // Refused: reported one frame later, like any outcome.
        co_await engine::NextFrame();
    }
    // Cleared before the callback, so a request started from inside it is not turned away as
    // already waiting.
    mWaiting = false;

    std::string error;
    std::string_view outcome;
    // Tested first, so a disposed transfer counts as a timeout whatever error text the abort
    // leaves in it.
    if (mDisposed) {
        outcome = "timeout";
    } else {
        error = mWww && mStartError.empty() ? mWww->error() : mStartError;
        outcome = error.empty() ? "success" : "failed";
    }
    TraceOutcome(outcome, error, mWww && outcome == "success" ? mWww->bytes().size() : 0);

    if (!bytes) {
        if (WWWCallback* cb = mCallback.get()) {
            if (mDisposed) {
                cb->OnTimeout(detail::kTimedOut);
            } else if (!error.empty()) {
                cb->OnFailed(error);
            } else {
                cb->OnSuccess(mWww->text());
            }
        }
        // The component goes, its scene object stays.
        engine::Engine::current().scene().destroy(*this);
    } else if (WWWDLCallback* cb = mCallbackDL.get()) {
        if (mDisposed) {
            cb->OnTimeout(detail::kTimedOut);
        } else if (!error.empty()) {
            cb->OnFailed(error);
        } else {
            cb->OnSuccess(mWww->bytes());
        }
    }
}

engine::Routine WWWClient::CheckTimeout() {
    engine::Clock& clock = engine::Engine::current().clock();
    const double start = clock.timeExact();
    for (;;) {
        // Completion is tested before the time, so a transfer that finishes on the very frame its
        // timeout runs out still counts as done. With a timeout of 10 and a start at 100.0, the
        // first frame whose clock reads 110.0 or more disposes; a timeout of 0 or below waits
        // without limit.
        if (mDisposed || mWww->isDone()) break;
        if (mTimeout > 0 && clock.timeExact() - start >= static_cast<double>(mTimeout)) {
            Dispose();
            break;
        }
        co_await engine::NextFrame();
    }
    co_await engine::NextFrame();
}

void WWWClient::TraceRequest(const engine::TransferRequest& r) const {
    if (!engine::traceEnabled()) return;
    engine::TraceFields headers = engine::TraceFields::object();
    for (const auto& [name, value] : r.headers) headers[name] = engine::shownValue(name, value);
    engine::TraceFields fields = engine::TraceFields::array();
    for (const auto& f : mForm.fields()) {
        engine::TraceFields one = engine::TraceFields::object();
        one["name"] = f.name;
        // A binary field is traced by its size and file name, which keeps its contents out of the
        // trace; a text value goes through shownValue together with its name.
        if (f.binary) {
            one["bytes"] = f.value.size();
            one["file_name"] = f.fileName;
        } else {
            one["value"] = engine::shownValue(f.name, f.value);
        }
        fields.push_back(std::move(one));
    }
    engine::trace("http_request", {{"method", r.body ? "POST" : "GET"},
                                   {"url", ShownUrl(r.url)},
                                   {"headers", std::move(headers)},
                                   {"fields", std::move(fields)}});
}

void WWWClient::TraceOutcome(std::string_view outcome, const std::string& error, std::size_t bytes) const {
    if (!engine::traceEnabled()) return;
    engine::TraceFields f = {{"url", ShownUrl(mUrl)}, {"outcome", outcome}};
    if (!error.empty()) f["error"] = error;
    if (outcome == "success") f["bytes"] = bytes;
    // What a server sent with an error status, so a record of the failure
    // shows what the server said (masked as every record masks secrets).
    if (outcome == "failed" && mWww && !mWww->bytes().empty()) f["answer"] = engine::shownAnswer(mWww->text());
    engine::trace("http_result", f);
}

}  // namespace WWWKit
