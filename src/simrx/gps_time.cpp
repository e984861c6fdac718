/*
 * Does week and second arithmetic for GPS time and converts it to and from calendar dates and Unix
 * time. Calendar work goes through whole day counts: UnixDay turns a date into days and
 * DateOfGpsDay undoes it, both with integer arithmetic in 400-year eras of 146097 days. Most
 * results pass through Normalised, which brings the seconds back into one week.
 */
#include "simrx/gps_time.h"

#include <cmath>

namespace simrx {

namespace {

constexpr long kGpsEpochUnixDay = 3657;  // 1980-01-06 counted from 1970-01-01

// Days since 1970-01-01 of a proleptic Gregorian date, by 400-year eras.
long UnixDay(int y, int m, int d) {
    // Years are counted from March, so a leap day falls at the end and the month lengths before it
    // follow one formula: April (mp = 1) starts at day (153 + 2) / 5 = 31.
    y -= m <= 2 ? 1 : 0;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long mp = (m + 9) % 12;  // March = 0
    const long doy = (153 * mp + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

GpsTime GpsTime::Normalised() const {
    GpsTime t = *this;
    const double weeks = std::floor(t.sow / kSecondsPerWeek);
    t.week += static_cast<int>(weeks);
    t.sow -= weeks * kSecondsPerWeek;
    // For sow = -1e-12 the floor gives week -1, and adding 604800 rounds to exactly 604800; this
    // step turns that into second 0 of the next week.
    if (t.sow >= kSecondsPerWeek) {  // rounding of a value a hair below a week
        t.sow -= kSecondsPerWeek;
        ++t.week;
    }
    return t;
}

GpsTime GpsTime::FromTotal(double seconds) { return GpsTime{0, seconds}.Normalised(); }

double Diff(const GpsTime& a, const GpsTime& b) { return (a.week - b.week) * kSecondsPerWeek + (a.sow - b.sow); }

GpsTime Add(const GpsTime& t, double seconds) { return GpsTime{t.week, t.sow + seconds}.Normalised(); }

// Rounding comes after normalising, so the last half millisecond of a week gives 604800000, not 0.
std::int64_t WeekMs(const GpsTime& t) { return std::llround(t.Normalised().sow * 1000.0); }

CalendarDate DateOfGpsDay(long gpsDay) {
    const long z = gpsDay + kGpsEpochUnixDay + 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    // The corrections take out the leap days before dividing by 365. GPS day 0 has era 4 and doe
    // 138737, so yoe = 138645 / 365 = 379; with doy 311 that leads to 1980-01-06.
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    CalendarDate c;
    c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    c.year = static_cast<int>(yoe + era * 400 + (c.month <= 2 ? 1 : 0));
    c.dayOfYear = static_cast<int>(UnixDay(c.year, c.month, c.day) - UnixDay(c.year, 1, 1) + 1);
    return c;
}

long GpsDayOf(const GpsTime& t) {
    const GpsTime n = t.Normalised();
    return static_cast<long>(n.week) * 7 + static_cast<long>(std::floor(n.sow / kSecondsPerDay));
}

GpsTime StartOfDate(int year, int month, int day) {
    const long gpsDay = UnixDay(year, month, day) - kGpsEpochUnixDay;
    return GpsTime{0, static_cast<double>(gpsDay) * kSecondsPerDay}.Normalised();
}

GpsTime StartOfDayOfYear(int year, int dayOfYear) {
    // A day number past the end of the year runs on into the next one.
    const long gpsDay = UnixDay(year, 1, 1) + dayOfYear - 1 - kGpsEpochUnixDay;
    return GpsTime{0, static_cast<double>(gpsDay) * kSecondsPerDay}.Normalised();
}

GpsTime FromUnixUtc(double unixSeconds) {
    return GpsTime::FromTotal(unixSeconds - kGpsEpochUnixDay * kSecondsPerDay + kLeapSeconds);
}

}  // namespace simrx
