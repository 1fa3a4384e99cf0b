// Receiver of the outcome of a byte request of the HTTP kit.
#pragma once

#include <string>

#include "engine/Transfer.h"

namespace WWWKit {

class WWWDLCallback {
public:
    virtual ~WWWDLCallback() = default;
    // The response body as bytes (possibly empty).
    virtual void OnSuccess(const engine::Bytes& bytes) = 0;
    virtual void OnFailed(const std::string& result) = 0;
    // Always "Timed out".
    virtual void OnTimeout(const std::string& result) = 0;
};

}  // namespace WWWKit
