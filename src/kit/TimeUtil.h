// The server-adjusted clock whose postTimeStamp goes with every API request
// as the form field "client_timestamp".
#pragma once

#include "kit/ServerClock.h"

namespace QuorvelKit {

class TimeUtil : public ServerClock<TimeUtil> {};

}  // namespace QuorvelKit
