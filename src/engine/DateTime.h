// A calendar date and time without a time zone (read as the device's local
// time), from 0001-01-01 00:00:00 to 9999-12-31 23:59:59.9999999, with a
// resolution of 100 nanoseconds. Calendar arithmetic is Howard Hinnant's date
// library.
//
// Texts that parse() accepts (surrounding spaces and tabs are ignored):
//   yyyy-MM-dd HH:mm:ss[.f]       2026-12-22 09:05:00, 2026-12-22 09:05:00.25
//   yyyy/MM/dd HH:mm:ss[.f]       2026/12/22 09:05:00
//   yyyy-MM-ddTHH:mm:ss[.f][zone] 2026-12-22T09:05:00.1234567+09:00
//   yyyy-MM-dd, yyyy/MM/dd        midnight of that day
// where [.f] is 1 to 7 digits of fraction and [zone] is "Z" or ±HH:MM. A text
// with a zone names an instant; it is converted to the device's local time.
// Every field has its fixed number of digits; hours run 00-23, seconds 00-59.
//
// The default text form (toString) is "yyyy/MM/dd HH:mm:ss", the same on
// every device.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <date/date.h>

namespace engine {

// 100-nanosecond ticks.
using DateTicks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

class DateTime {
public:
    using Point = date::local_time<DateTicks>;

    // The minimum date: 0001-01-01 00:00:00.
    DateTime();
    static DateTime minValue() { return DateTime(); }
    static DateTime maxValue();
    // The device's current local time.
    static DateTime now();
    // A valid calendar value, or none (month 13, 30 February, hour 24 ...).
    static std::optional<DateTime> fromParts(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                                             std::int64_t ticks = 0);
    // One of the texts listed above, or none with the reason in `error`.
    static std::optional<DateTime> parse(std::string_view text, std::string* error = nullptr);

    int year() const;
    int month() const;
    int day() const;
    int hour() const;
    int minute() const;
    int second() const;
    int millisecond() const;
    // The fraction of the second in 100-ns ticks (0 to 9,999,999).
    std::int64_t fractionTicks() const;
    // 0 for Sunday, 1 for Monday, up to 6 for Saturday.
    int dayOfWeek() const;

    // This value moved by `seconds` (rounded to the nearest tick).
    // std::out_of_range when the result leaves the calendar's range or
    // `seconds` is not a finite number.
    DateTime addSeconds(double seconds) const;

    // Formats with a pattern: yyyy, MM, dd, HH, mm, ss and runs of 1 to 7
    // 'f' (fraction digits) are replaced; every other character is copied.
    std::string format(std::string_view pattern) const;
    // "yyyy/MM/dd HH:mm:ss".
    std::string toString() const;

    Point point() const { return point_; }
    friend bool operator==(const DateTime&, const DateTime&) = default;
    friend auto operator<=>(const DateTime&, const DateTime&) = default;

private:
    explicit DateTime(Point p) : point_(p) {}
    Point point_;
};

}  // namespace engine
