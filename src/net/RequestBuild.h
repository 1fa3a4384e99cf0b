// What the kit's two clients share when preparing and sending a request.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/Form.h"
#include "engine/Handle.h"
#include "engine/Transfer.h"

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
engine::TransferRequest BuildRequest(const std::string& url, const engine::Form& form, engine::HeaderMap& headers);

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
