// The timestamp text that goes with every API request as "client_timestamp".
#pragma once

#include <string>

#if __has_include("kit/TimeUtil.h")
#include "kit/TimeUtil.h"
#define QUORVEL_HAS_TIME_UTIL 1
#endif

namespace WWWKit {

inline std::string ApiTimeStamp() {
#ifdef QUORVEL_HAS_TIME_UTIL
    return QuorvelKit::TimeUtil::postTimeStamp;
#else
    return "0";  // the clock helper's initial value
#endif
}

}  // namespace WWWKit
