// The timestamp text that goes with every API request as "client_timestamp":
// TimeUtil's postTimeStamp ("0" until UpdateApiTimeStamp runs).
#pragma once

#include <string>

#include "kit/TimeUtil.h"

namespace WWWKit {

inline std::string ApiTimeStamp() { return QuorvelKit::TimeUtil::postTimeStamp; }

}  // namespace WWWKit
