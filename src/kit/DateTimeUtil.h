// A server-adjusted clock of its own, kept apart from TimeUtil's.
#pragma once

#include "kit/ServerClock.h"

namespace QuorvelKit {

class DateTimeUtil : public ServerClock<DateTimeUtil> {};

}  // namespace QuorvelKit
