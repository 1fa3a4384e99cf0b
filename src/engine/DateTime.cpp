/*
 * Keeps a date and time as one tick count and derives every calendar field from it on demand. Text
 * goes through a strict check of its shape, is rewritten to one canonical form and only then
 * reaches the date library, which settles whether the day exists. Values with a zone pass through
 * UTC to the device's local time. Operations that can move a value out of the calendar check it
 * against kMin and kMax before building a result.
 */
#include "engine/DateTime.h"

#include <cmath>
#include <ctime>
#include <sstream>
#include <stdexcept>

namespace engine {

namespace {

using date::days;
using std::chrono::seconds;

const DateTime::Point kMin = date::local_days{date::year{1} / 1 / 1};
// Midnight of the last day plus a day less one tick, so the bound itself is still a valid value.
const DateTime::Point kMax = date::local_days{date::year{9999} / 12 / 31} + days{1} - DateTicks{1};

// The device's offset from UTC, in seconds, at a UTC instant.
std::int64_t localOffsetAt(date::sys_seconds utc) {
    const std::time_t t = static_cast<std::time_t>(utc.time_since_epoch().count());
    std::tm tm{};
    // A time that the system can't convert is treated as UTC.
    if (localtime_r(&t, &tm) == nullptr) return 0;
    return tm.tm_gmtoff;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool digitsAt(std::string_view s, std::size_t pos, std::size_t n) {
    // The length test comes first, so callers may probe positions past the end of the text.
    if (pos + n > s.size()) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (!isDigit(s[pos + i])) return false;
    }
    return true;
}

// Expects digits that digitsAt() has already confirmed; it checks neither bounds nor characters.
int number(std::string_view s, std::size_t pos, std::size_t n) {
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v * 10 + (s[pos + i] - '0');
    return v;
}

std::optional<DateTime> reject(std::string* error, std::string_view text, std::string_view why) {
    if (error != nullptr) {
        *error = "not a date and time (";
        *error += why;
        *error += "): \"";
        // Enough of the text to recognise it, never an unbounded copy.
        *error += text.substr(0, 64);
        if (text.size() > 64) *error += "...";
        *error += '"';
    }
    return std::nullopt;
}

struct Fields {
    date::year_month_day ymd;
    date::hh_mm_ss<DateTicks> tod{DateTicks{0}};
};

Fields fieldsOf(DateTime::Point p) {
    // floor rounds towards the past, so the time of day is never negative, even before 1970.
    const auto day = date::floor<days>(p);
    return {date::year_month_day{day}, date::hh_mm_ss<DateTicks>{p - day}};
}

void appendPadded(std::string& out, long long v, int width) {
    std::string digits = std::to_string(v);
    // The width is a minimum: 5 at width 2 gives "05", while longer numbers keep all their digits.
    if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    out += digits;
}

}  // namespace

DateTime::DateTime() : point_(kMin) {}

DateTime DateTime::maxValue() { return DateTime(kMax); }

DateTime DateTime::now() {
    const auto utc = std::chrono::time_point_cast<DateTicks>(std::chrono::system_clock::now());
    // The offset is looked up for this very instant, so daylight saving time in force now is
    // included.
    const auto offset = seconds{localOffsetAt(date::floor<seconds>(utc))};
    return DateTime(Point{utc.time_since_epoch() + offset});
}

std::optional<DateTime> DateTime::fromParts(int year, int month, int day, int hour, int minute, int second,
                                            std::int64_t ticks) {
    // Ranges are checked before the library types are built, because those store month and day in
    // a byte: month 257 would turn into 1.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                   date::day{static_cast<unsigned>(day)}};
    // Catches days that the month lacks, such as 30 February or 29 February outside a leap year.
    if (!ymd.ok()) return std::nullopt;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
    // The ticks must stay below one second, that is 10,000,000.
    if (ticks < 0 || ticks >= DateTicks::period::den) return std::nullopt;
    return DateTime(date::local_days{ymd} + std::chrono::hours{hour} + std::chrono::minutes{minute} + seconds{second} +
                    DateTicks{ticks});
}

std::optional<DateTime> DateTime::parse(std::string_view text, std::string* error) {
    std::string_view s = text;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);

    // The shape is checked here, so that the library's parser sees exactly
    // one canonical form: "yyyy-MM-dd HH:mm:ss[.f]".
    if (!digitsAt(s, 0, 4) || s.size() < 10) return reject(error, text, "expected yyyy-MM-dd or yyyy/MM/dd");
    const char sep = s[4];
    if ((sep != '-' && sep != '/') || s[7] != sep || !digitsAt(s, 5, 2) || !digitsAt(s, 8, 2)) {
        return reject(error, text, "expected yyyy-MM-dd or yyyy/MM/dd");
    }
    std::string canonical(s.substr(0, 10));
    // Both separators become '-', so "2026/12/22" and "2026-12-22" parse alike.
    canonical[4] = canonical[7] = '-';
    std::int64_t zoneOffset = 0;
    bool hasZone = false;
    if (s.size() == 10) {
        canonical += " 00:00:00";
    } else {
        // The 'T' form goes only with dashes; "2026/12/22T09:05:00" is refused.
        const bool isoT = s[10] == 'T' && sep == '-';
        if (s[10] != ' ' && !isoT) return reject(error, text, "expected ' ' or 'T' after the date");
        // The size test must stand before the reads of s[13] and s[16].
        if (!digitsAt(s, 11, 2) || s.size() < 19 || s[13] != ':' || !digitsAt(s, 14, 2) || s[16] != ':' ||
            !digitsAt(s, 17, 2)) {
            return reject(error, text, "expected HH:mm:ss");
        }
        std::size_t end = 19;
        if (end < s.size() && s[end] == '.') {
            std::size_t n = 0;
            while (end + 1 + n < s.size() && isDigit(s[end + 1 + n])) ++n;
            // An eighth digit would be finer than a tick, so it is refused instead of rounded. A
            // lone '.' is refused as well.
            if (n == 0 || n > 7) return reject(error, text, "expected 1 to 7 digits of fraction");
            // Steps past the dot and its digits: ".25" moves end from 19 to 22.
            end += 1 + n;
        }
        canonical += ' ';
        canonical += s.substr(11, end - 11);
        std::string_view zone = s.substr(end);
        if (!zone.empty()) {
            if (!isoT) return reject(error, text, "a zone needs the form with 'T'");
            if (zone == "Z") {
                hasZone = true;
            } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digitsAt(zone, 1, 2) &&
                       zone[3] == ':' && digitsAt(zone, 4, 2) && number(zone, 1, 2) <= 14 && number(zone, 4, 2) <= 59) {
                hasZone = true;
                // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800 seconds.
                zoneOffset = (number(zone, 1, 2) * 3600 + number(zone, 4, 2) * 60) * (zone[0] == '-' ? -1 : 1);
            } else {
                return reject(error, text, "unexpected text after the time");
            }
        }
    }
    if (number(canonical, 0, 4) < 1) return reject(error, text, "year 0000");
    // These positions exist for date-only text too, since midnight was appended to it.
    if (number(canonical, 11, 2) > 23 || number(canonical, 14, 2) > 59 || number(canonical, 17, 2) > 59) {
        return reject(error, text, "time of day out of range");
    }

    std::istringstream in(canonical);
    Point p;
    in >> date::parse("%Y-%m-%d %H:%M:%S", p);
    // The parser fails on a day that the month lacks. The peek makes sure that it consumed the
    // whole text.
    if (in.fail() || in.peek() != std::char_traits<char>::eof()) return reject(error, text, "no such date");

    if (hasZone) {
        // The instant in UTC, then the device's local time at that instant.
        const auto utc = date::sys_time<DateTicks>{p.time_since_epoch() - seconds{zoneOffset}};
        // The local offset is taken at the UTC instant, not at the time as written. On a device at
        // UTC, 09:00 with zone +09:00 becomes 00:00.
        p = Point{utc.time_since_epoch() + seconds{localOffsetAt(date::floor<seconds>(utc))}};
        // Only the zone shift can leave the range: 0001-01-01T00:00:00+09:00 falls before the
        // first day in UTC.
        if (p < kMin || p > kMax) return reject(error, text, "outside the calendar's range");
    }
    return DateTime(p);
}

int DateTime::year() const { return static_cast<int>(fieldsOf(point_).ymd.year()); }
int DateTime::month() const { return static_cast<int>(static_cast<unsigned>(fieldsOf(point_).ymd.month())); }
int DateTime::day() const { return static_cast<int>(static_cast<unsigned>(fieldsOf(point_).ymd.day())); }
int DateTime::hour() const { return static_cast<int>(fieldsOf(point_).tod.hours().count()); }
int DateTime::minute() const { return static_cast<int>(fieldsOf(point_).tod.minutes().count()); }
int DateTime::second() const { return static_cast<int>(fieldsOf(point_).tod.seconds().count()); }
std::int64_t DateTime::fractionTicks() const { return fieldsOf(point_).tod.subseconds().count(); }
// A millisecond is 10,000 ticks and the rest is dropped: 1,234,567 ticks give 123.
int DateTime::millisecond() const { return static_cast<int>(fractionTicks() / 10'000); }

int DateTime::dayOfWeek() const { return static_cast<int>(date::weekday{date::floor<days>(point_)}.c_encoding()); }

DateTime DateTime::addSeconds(double secs) const {
    // The whole calendar spans about 3.2e11 seconds; anything beyond cannot land in it.
    if (!std::isfinite(secs) || std::fabs(secs) > 4e11) throw std::out_of_range("DateTime: seconds out of range");
    const Point p = point_ + DateTicks{std::llround(secs * 1e7)};
    if (p < kMin || p > kMax) throw std::out_of_range("DateTime: result outside 0001-01-01 .. 9999-12-31");
    return DateTime(p);
}

std::string DateTime::format(std::string_view pattern) const {
    const Fields f = fieldsOf(point_);
    std::string out;
    std::size_t i = 0;
    // Length of the run of c that starts at i. It is at least 1 for the current character, so the
    // loop always moves on.
    auto runOf = [&](char c) {
        std::size_t n = 0;
        while (i + n < pattern.size() && pattern[i + n] == c) ++n;
        return n;
    };
    while (i < pattern.size()) {
        const char c = pattern[i];
        const std::size_t n = runOf(c);
        // A field needs its exact run length; "yyy" or "MMM" falls through to the last branch and
        // is copied as it stands.
        if (c == 'y' && n == 4) {
            appendPadded(out, static_cast<int>(f.ymd.year()), 4);
        } else if (c == 'M' && n == 2) {
            appendPadded(out, static_cast<unsigned>(f.ymd.month()), 2);
        } else if (c == 'd' && n == 2) {
            appendPadded(out, static_cast<unsigned>(f.ymd.day()), 2);
        } else if (c == 'H' && n == 2) {
            appendPadded(out, f.tod.hours().count(), 2);
        } else if (c == 'm' && n == 2) {
            appendPadded(out, f.tod.minutes().count(), 2);
        } else if (c == 's' && n == 2) {
            appendPadded(out, f.tod.seconds().count(), 2);
        } else if (c == 'f' && n <= 7) {
            long long frac = f.tod.subseconds().count();
            // Drops digits from the right without rounding. For "fff", 500,000 ticks are divided
            // by 10 four times, giving 50, which is padded to "050".
            for (std::size_t k = n; k < 7; ++k) frac /= 10;
            appendPadded(out, frac, static_cast<int>(n));
        } else {
            out.append(n, c);
        }
        i += n;
    }
    return out;
}

// The fraction is left out, so parsing this text again gives the value cut to whole seconds.
std::string DateTime::toString() const { return format("yyyy/MM/dd HH:mm:ss"); }

}  // namespace engine
