// Receiver of the outcome of a text request of the HTTP kit: exactly one of
// the three operations is called once per request.
#pragma once

#include <string>

namespace WWWKit {

class WWWCallback {
public:
    virtual ~WWWCallback() = default;
    // The response body as text (possibly empty).
    virtual void OnSuccess(const std::string& result) = 0;
    // The transfer's error text (no connection, HTTP error status, ...).
    virtual void OnFailed(const std::string& result) = 0;
    // Always "Timed out".
    virtual void OnTimeout(const std::string& result) = 0;
};

}  // namespace WWWKit
