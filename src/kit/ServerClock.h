// A clock that follows the server's time: the server hands over a date and
// time, and from then on the current time is that value plus the real time
// that has passed on the device since (whatever the game clock's time scale).
// It also tells whether an update crossed into another day, gives the day of
// the week, and keeps the timestamp text sent with API requests.
//
// Each class deriving from ServerClock<Itself> keeps its own copy of this
// state; updating one leaves the others unchanged. Main thread only.
#pragma once

#include <string>
#include <string_view>

#include "engine/DateTime.h"

namespace QuorvelKit {

template <class Owner>
class ServerClock {
public:
    using DateTime = engine::DateTime;

    // Real time since start (engine clock) at the last accepted update.
    static inline float last_since_time = 0.0f;
    // The server time given at the last accepted update.
    static inline DateTime lastDate = DateTime::minValue();
    // Whether the last accepted update crossed into another day.
    static inline bool isChangeDate = false;
    // The timestamp text for API requests ("yyyyMMddHHmmssfff" once set).
    static inline std::string postTimeStamp = "0";

    // lastDate plus the real seconds since last_since_time.
    static DateTime GetNowDate();
    // Takes a server date and time (a text DateTime::parse accepts); true when
    // it lies on another calendar date than the previous one. An unchanged
    // instant returns false and changes nothing. Text that does not parse
    // throws std::invalid_argument and changes nothing.
    static bool UpdateNowDate(std::string_view date);
    // Day of the week of GetNowDate(): 0 Sunday ... 6 Saturday.
    static int GetWeekNum();
    // Sets postTimeStamp to the device's local time as "yyyyMMddHHmmssfff".
    static void UpdateApiTimeStamp();

    // Back to the values of a fresh start.
    static void ResetForTests() {
        last_since_time = 0.0f;
        lastDate = DateTime::minValue();
        isChangeDate = false;
        postTimeStamp = "0";
    }

private:
    static bool CheckUpdateDay(const DateTime& oldDate, const DateTime& newDate);
};

}  // namespace QuorvelKit
