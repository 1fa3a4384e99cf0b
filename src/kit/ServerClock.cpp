/*
 * Keeps a server time running between updates by pairing the last accepted date with the engine's
 * real time at that moment. UpdateNowDate replaces the pair, and GetNowDate and GetWeekNum compute
 * from it on demand. UpdateApiTimeStamp is separate and reads the device's clock instead. The
 * member templates are defined here, so another owner needs its own instantiation line at the end.
 */
#include "kit/ServerClock.h"

#include <stdexcept>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "kit/DateTimeUtil.h"
#include "kit/TimeUtil.h"

namespace QuorvelKit {

namespace {

float realtimeSinceStartup() {
    engine::Engine* e = engine::Engine::currentOrNull();
    return e != nullptr ? e->clock().realtimeSinceStartup() : 0.0f;
}

}  // namespace

template <class Owner>
engine::DateTime ServerClock<Owner>::GetNowDate() {
    // If 10:00:00 was accepted at 50.0 s, a call at 80.5 s gives 10:00:30.5.
    const float passed = realtimeSinceStartup() - last_since_time;
    return lastDate.addSeconds(static_cast<double>(passed));
}

template <class Owner>
bool ServerClock<Owner>::UpdateNowDate(std::string_view date) {
    std::string error;
    const std::optional<DateTime> parsed = DateTime::parse(date, &error);
    if (!parsed) throw std::invalid_argument(error);
    // Leaving the pair alone lets GetNowDate go on counting; storing the same date with a new
    // start would set the clock back to it.
    if (*parsed == lastDate) {
        engine::logInfo("同時刻 " + std::string(date));
        return false;
    }
    // This has to run before lastDate is overwritten. It compares two server values, not the
    // running time: 23:59 followed by 00:01 is a change even if GetNowDate had already passed
    // midnight.
    isChangeDate = CheckUpdateDay(lastDate, *parsed);
    last_since_time = realtimeSinceStartup();
    engine::logInfo(std::string("時刻更新 ") + (isChangeDate ? "True" : "False"));
    lastDate = *parsed;
    return isChangeDate;
}

template <class Owner>
bool ServerClock<Owner>::CheckUpdateDay(const DateTime& oldDate, const DateTime& newDate) {
    // Year 1 is the initial value: no server time has been accepted yet.
    if (oldDate.year() <= 1) return false;
    // The calendar date counts: 5 January and 5 February are different days.
    if (oldDate.year() == newDate.year() && oldDate.month() == newDate.month() && oldDate.day() == newDate.day()) {
        return false;
    }
    engine::logInfo("日またぎ " + oldDate.toString() + " " + newDate.toString());
    return true;
}

template <class Owner>
int ServerClock<Owner>::GetWeekNum() {
    return GetNowDate().dayOfWeek();
}

template <class Owner>
void ServerClock<Owner>::UpdateApiTimeStamp() {
    postTimeStamp = DateTime::now().format("yyyyMMddHHmmssfff");
    engine::logInfo("TimeStamp : " + postTimeStamp);
}

template class ServerClock<DateTimeUtil>;
template class ServerClock<TimeUtil>;

}  // namespace QuorvelKit
