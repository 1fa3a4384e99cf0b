// What the kit's two clients share when preparing and sending a request.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/Form.h"
#include "engine/Handle.h"
#include "engine/Transfer.h"

namespace WWWKit {

// What a client holds before it sends: headers, form, timeout, and the
// first caller error, which refuses the request. Both clients of the kit
// prepare their request through it.
class RequestParts {
public:
    const engine::HeaderMap& Headers() const { return mHeaders; }
    void SetHeaders(engine::HeaderMap headers) { mHeaders = std::move(headers); }
    float Timeout() const { return mTimeout; }
    void SetTimeout(float seconds) { mTimeout = seconds; }
    const engine::Form& Form() const { return mForm; }
    // Whether the request follows a redirect (the default) or fails on a
    // 3xx answer, so that what it carries reaches no other host.
    bool FollowRedirects() const { return mFollowRedirects; }
    void SetFollowRedirects(bool follow) { mFollowRedirects = follow; }

    // False (and the request refused) when the name is already present.
    bool AddHeader(const std::string& headerName, const std::string& value);
    // Appends a text field; names may repeat.
    void AddData(std::string_view fieldName, std::string_view value) { mForm.addField(fieldName, value); }
    void AddBinaryData(std::string_view fieldName, const engine::Bytes& contents) {
        mForm.addBinaryData(fieldName, contents);
    }
    void AddBinaryData(std::string_view fieldName, const engine::Bytes& contents, std::string_view fileName) {
        mForm.addBinaryData(fieldName, contents, fileName);
    }
    void AddBinaryData(std::string_view fieldName, const engine::Bytes& contents, std::string_view fileName,
                       std::string_view mimeType) {
        mForm.addBinaryData(fieldName, contents, fileName, mimeType);
    }

protected:
    engine::Form mForm;
    engine::HeaderMap mHeaders;
    float mTimeout = -1.0f;  // above 0: the timeout in seconds; else none
    bool mFollowRedirects = true;
    std::string mCallerError;  // why the request is refused, empty if it is not
};

}  // namespace WWWKit

namespace WWWKit::detail {

inline constexpr const char* kTimedOut = "Timed out";

// Adds a header whose name is not present yet. A second add of a name is a
// caller error: the map stays as it was, one error line is logged and the
// reason is kept in `callerError` (the first one wins), so that the request
// is refused instead of being sent.
bool AddUniqueHeader(engine::HeaderMap& headers, const std::string& name, const std::string& value,
                     std::string& callerError);

// A non-empty form gives the body and its content type, which replaces a
// header of the same name; an empty form gives no body (a GET).
engine::TransferRequest BuildRequest(const std::string& url, const engine::Form& form, engine::HeaderMap& headers,
                                     bool followRedirects);

// A weak reference to a callback object: when the object is also an engine
// object (a component), it reads as empty once the engine destroyed it, so a
// callback whose component is gone is never called.
template <class C>
class CallbackRef {
public:
    CallbackRef() = default;
    explicit CallbackRef(C* c) : c_(c) {
        if (auto* o = dynamic_cast<engine::Object*>(c)) life_ = o->lifetime();
    }
    C* get() const { return (c_ != nullptr && (!life_ || life_->alive)) ? c_ : nullptr; }

private:
    C* c_ = nullptr;
    std::shared_ptr<engine::Lifetime> life_;
};

}  // namespace WWWKit::detail
