/*
 * Checks how engine::DateTime parses, formats and shifts dates, down to its tick of 100
 * nanoseconds, the seventh digit after the second. Parsed and shifted values are mostly compared
 * as text through full(), so a failure shows the whole value with its ticks. The accepted forms
 * are parsed under a fixed time zone, because a text with a zone is converted to local time.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>

#include "engine/DateTime.h"

using engine::DateTime;

namespace {

std::string full(const DateTime& d) { return d.format("yyyy-MM-dd HH:mm:ss.fffffff"); }

// Sets the process's time zone for one test (a POSIX rule needs no tz database).
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz) {
        // Copied before setenv, which may overwrite or free the text that getenv returned.
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        // An empty TZ and an unset one mean different things, so the optional records which it was
        // and the destructor restores exactly that. The tzset that follows makes the C library
        // read the restored value.
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> old_;
};

}  // namespace

TEST(DateTimeTest, ParsesTheDocumentedForms) {
    // POSIX writes the offset with the sign reversed, so JST-9 is nine hours ahead of UTC. For
    // example, 20:00:00.5-05:30 is 01:30:00.5 UTC on the next day, which is 10:30:00.5 here.
    ScopedTimeZone jst("JST-9");
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"2026-12-22 09:05:07", "2026-12-22 09:05:07.0000000"},
        {"2026/12/22 09:05:07", "2026-12-22 09:05:07.0000000"},
        {"  2026-12-22T09:05:07\t", "2026-12-22 09:05:07.0000000"},
        {"2026-12-22 09:05:07.25", "2026-12-22 09:05:07.2500000"},
        {"2026-12-22T09:05:07.1234567", "2026-12-22 09:05:07.1234567"},
        {"2026-12-22", "2026-12-22 00:00:00.0000000"},
        {"2024/02/29", "2024-02-29 00:00:00.0000000"},
        {"0001-01-01 00:00:00", "0001-01-01 00:00:00.0000000"},
        {"9999-12-31 23:59:59.9999999", "9999-12-31 23:59:59.9999999"},
        // Texts with a zone are instants, shown in local time (UTC+9 here).
        {"2026-12-22T03:00:00Z", "2026-12-22 12:00:00.0000000"},
        {"2026-12-22T20:00:00.5-05:30", "2026-12-23 10:30:00.5000000"},
        {"2026-12-22T12:00:00+09:00", "2026-12-22 12:00:00.0000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<DateTime> d = DateTime::parse(c.text);
        // ASSERT leaves the test here, since reading an empty optional on the next line would be
        // undefined.
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(full(*d), c.expected);
    }
}

TEST(DateTimeTest, RejectsOtherTextsWithAReason) {
    // Each text breaks one rule: a missing or short field, eight fraction digits, a day the month
    // lacks, mixed separators, a zone after the form with a space. The last one is well formed,
    // but its instant falls in the year 10000 in UTC.
    for (const char* bad : {"",
                            "   ",
                            "abc",
                            "2026-12-22 12:00",
                            "2026-1-05 12:00:00",
                            "2026-12-22 12:00:00.",
                            "2026-12-22 12:00:00.12345678",
                            "2026-13-01 00:00:00",
                            "2026-02-29 00:00:00",
                            "2026-04-31",
                            "2026-12-22 24:00:00",
                            "2026-12-22 12:60:00",
                            "2026-12-22 12:00:60",
                            "0000-01-01 00:00:00",
                            "2026/12-22 12:00:00",
                            "2026/12/22T12:00:00",
                            "2026-12-22 12:00:00Z",
                            "2026-12-22T12:00:00+15:00",
                            "2026-12-22T12:00:00+0900",
                            "2026-12-22 12:00:00 x",
                            "+026-12-22",
                            "2026-12-22x",
                            "9999-12-31T23:59:59-01:00"}) {
        SCOPED_TRACE(bad);
        std::string error;
        EXPECT_FALSE(DateTime::parse(bad, &error).has_value());
        EXPECT_NE(error.find("not a date and time"), std::string::npos) << error;
    }
}

TEST(DateTimeTest, FieldsFormatAndWeekDay) {
    // The last part counts ticks: 1'234'567 of them are 0.1234567 s. Shorter fractions are cut,
    // not rounded, so f, ff and fff give 1, 12 and 123.
    const DateTime d = *DateTime::fromParts(2026, 12, 20, 7, 8, 9, 1'234'567);
    EXPECT_EQ(d.format("yyyyMMddHHmmssfff"), "20261220070809123");
    EXPECT_EQ(d.format("f ff HH:mm 'x' yyy"), "1 12 07:08 'x' yyy");
    EXPECT_EQ(d.toString(), "2026/12/20 07:08:09");
    EXPECT_EQ(d.millisecond(), 123);
    // 20 December 2026 is a Sunday; the days after it count up to Saturday = 6.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(d.addSeconds(i * 86400.0).dayOfWeek(), i);
    // The default text form parses back to the same value (to the second).
    EXPECT_EQ(*DateTime::parse(d.toString()), d.addSeconds(-0.1234567));

    EXPECT_FALSE(DateTime::fromParts(2026, 2, 29).has_value());
    // Ticks run from 0 to 9'999'999; ten million would be a whole second.
    EXPECT_FALSE(DateTime::fromParts(2026, 1, 1, 0, 0, 0, 10'000'000).has_value());
}

TEST(DateTimeTest, AddSecondsRoundsToTicksAndStaysInRange) {
    const DateTime d = *DateTime::fromParts(2026, 12, 31, 23, 59, 59);
    // 1.00000004 s is 10'000'000.4 ticks and rounds to exactly one second.
    EXPECT_EQ(full(d.addSeconds(1.00000004)), "2027-01-01 00:00:00.0000000");
    EXPECT_EQ(full(d.addSeconds(-86400.5)), "2026-12-30 23:59:58.5000000");
    EXPECT_THROW(DateTime::minValue().addSeconds(-1), std::out_of_range);
    // One tick is the smallest step that can leave the range.
    EXPECT_THROW(DateTime::maxValue().addSeconds(1e-7), std::out_of_range);
    // NaN compares false with any limit, so a plain check against both ends would let it through.
    EXPECT_THROW(d.addSeconds(std::numeric_limits<double>::quiet_NaN()), std::out_of_range);
    EXPECT_THROW(d.addSeconds(std::numeric_limits<double>::infinity()), std::out_of_range);
    EXPECT_THROW(d.addSeconds(1e300), std::out_of_range);
}
