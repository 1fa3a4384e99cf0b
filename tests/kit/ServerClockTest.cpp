#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/Engine.h"
#include "kit/DateTimeUtil.h"
#include "kit/TimeUtil.h"

using QuorvelKit::DateTimeUtil;
using QuorvelKit::TimeUtil;

namespace {

class ServerClockTest : public ::testing::Test {
protected:
    ServerClockTest() {
        e.log().setStderr(false);
        TimeUtil::ResetForTests();
        DateTimeUtil::ResetForTests();
    }
    ~ServerClockTest() override {
        TimeUtil::ResetForTests();
        DateTimeUtil::ResetForTests();
    }
    engine::Engine e;
    engine::LogCapture log;
};

std::string text(const engine::DateTime& d) { return d.format("yyyy-MM-dd HH:mm:ss.fff"); }

}  // namespace

TEST_F(ServerClockTest, FirstUpdateIsNoDayChangeAndLaterDaysAreComparedByCalendarDate) {
    // The first update never counts as a day change, whatever the date.
    EXPECT_FALSE(TimeUtil::UpdateNowDate("2026-01-05 23:59:59"));
    EXPECT_FALSE(TimeUtil::isChangeDate);
    EXPECT_EQ(log.infos(), std::vector<std::string>{"時刻更新 False"});

    log.clear();
    EXPECT_TRUE(TimeUtil::UpdateNowDate("2026-01-06 00:00:01"));
    EXPECT_TRUE(TimeUtil::isChangeDate);
    EXPECT_EQ(log.infos(),
              (std::vector<std::string>{"日またぎ 2026/01/05 23:59:59 2026/01/06 00:00:01", "時刻更新 True"}));

    // A later time of the same day clears the flag.
    EXPECT_FALSE(TimeUtil::UpdateNowDate("2026-01-06 08:00:00"));
    EXPECT_FALSE(TimeUtil::isChangeDate);

    // The whole date is compared: the same day of another month or year is
    // another day.
    EXPECT_TRUE(TimeUtil::UpdateNowDate("2026/02/06 08:00:00"));
    EXPECT_EQ(text(TimeUtil::lastDate), "2026-02-06 08:00:00.000");
    EXPECT_TRUE(TimeUtil::UpdateNowDate("2027-02-06 08:00:00"));
    EXPECT_FALSE(TimeUtil::UpdateNowDate("2027-02-06 23:59:59"));
}

TEST_F(ServerClockTest, SameInstantLogsAndChangesNothing) {
    TimeUtil::UpdateNowDate("2026-03-01 23:00:00");
    TimeUtil::UpdateNowDate("2026-03-02 01:00:00");
    ASSERT_TRUE(TimeUtil::isChangeDate);
    const float since = TimeUtil::last_since_time;
    e.clock().advanceVirtual(5);
    log.clear();

    // The same instant in another accepted form.
    EXPECT_FALSE(TimeUtil::UpdateNowDate("2026-03-02T01:00:00.000"));
    EXPECT_EQ(log.infos(), std::vector<std::string>{"同時刻 2026-03-02T01:00:00.000"});
    EXPECT_TRUE(TimeUtil::isChangeDate);
    EXPECT_EQ(TimeUtil::last_since_time, since);
    EXPECT_EQ(text(TimeUtil::lastDate), "2026-03-02 01:00:00.000");
}

TEST_F(ServerClockTest, UnparsableTextThrowsAndChangesNothing) {
    TimeUtil::UpdateNowDate("2026-03-01 12:00:00");
    e.clock().advanceVirtual(3);
    log.clear();
    for (const char* bad : {"", "yesterday", "2026-02-30 12:00:00", "2026-03-01 12:00"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(TimeUtil::UpdateNowDate(bad), std::invalid_argument);
    }
    EXPECT_EQ(text(TimeUtil::lastDate), "2026-03-01 12:00:00.000");
    EXPECT_EQ(TimeUtil::last_since_time, 0.0f);
    EXPECT_FALSE(TimeUtil::isChangeDate);
    EXPECT_TRUE(log.infos().empty());
}

TEST_F(ServerClockTest, NowFollowsRealTimeWhateverTheTimeScale) {
    e.clock().advanceVirtual(10);
    TimeUtil::UpdateNowDate("2026-12-22 12:00:00");
    EXPECT_EQ(TimeUtil::last_since_time, 10.0f);

    // The game clock is stopped for 90 frames of one real second each.
    e.clock().setTimeScale(0);
    e.clock().setVirtualStep(1.0);
    for (int i = 0; i < 90; ++i) e.runFrame();
    ASSERT_EQ(e.clock().time(), 0.0f);
    EXPECT_EQ(text(TimeUtil::GetNowDate()), "2026-12-22 12:01:30.000");
    EXPECT_EQ(TimeUtil::GetWeekNum(), 2);  // a Tuesday

    // Crossing midnight by real time moves the week day on.
    e.clock().advanceVirtual(12 * 3600);
    EXPECT_EQ(TimeUtil::GetWeekNum(), 3);
}

TEST_F(ServerClockTest, BeforeAnyUpdateNowIsInYearOne) {
    e.clock().advanceVirtual(61.5);
    EXPECT_EQ(text(TimeUtil::GetNowDate()), "0001-01-01 00:01:01.500");
    EXPECT_EQ(TimeUtil::GetWeekNum(), 1);  // 1 January of year 1 was a Monday
}

TEST_F(ServerClockTest, ApiTimeStampIsZeroUntilUpdatedThenSeventeenDigits) {
    EXPECT_EQ(TimeUtil::postTimeStamp, "0");
    TimeUtil::UpdateApiTimeStamp();
    ASSERT_EQ(TimeUtil::postTimeStamp.size(), 17u);
    EXPECT_EQ(TimeUtil::postTimeStamp.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(log.infos(), std::vector<std::string>{"TimeStamp : " + TimeUtil::postTimeStamp});
    // It is the device's local time, so its year is the current one.
    EXPECT_EQ(TimeUtil::postTimeStamp.substr(0, 4), engine::DateTime::now().format("yyyy"));
}

TEST_F(ServerClockTest, TheTwoClassesKeepTheirOwnState) {
    DateTimeUtil::UpdateNowDate("2026-05-05 10:00:00");
    TimeUtil::UpdateApiTimeStamp();
    EXPECT_EQ(TimeUtil::lastDate, engine::DateTime::minValue());
    EXPECT_EQ(DateTimeUtil::postTimeStamp, "0");
    EXPECT_EQ(text(DateTimeUtil::lastDate), "2026-05-05 10:00:00.000");
}
