#pragma once
// GPS time as week and seconds of week. Orbits and clocks are evaluated from
// differences of such times, which stay exact to well below a nanosecond
// where one number of seconds since 1980 would keep only a few tenths of a
// microsecond.

#include <cstdint>

namespace simrx {

inline constexpr double kSecondsPerWeek = 604800.0;
inline constexpr double kSecondsPerDay = 86400.0;
inline constexpr int kLeapSeconds = 18;  // GPS minus UTC since 2017
// The receiver's time packets write the GPS week in four digits: its time
// ends with this week.
inline constexpr int kLastWeek = 9999;

struct GpsTime {
    int week = 0;
    double sow = 0.0;  // 0 <= sow < 604800 after Normalised()

    GpsTime Normalised() const;
    // Seconds since the start of GPS time (for logs and calendar work).
    double Total() const { return week * kSecondsPerWeek + sow; }
    static GpsTime FromTotal(double seconds);
};

// a - b in seconds.
double Diff(const GpsTime& a, const GpsTime& b);
GpsTime Add(const GpsTime& t, double seconds);
inline bool operator<(const GpsTime& a, const GpsTime& b) { return Diff(a, b) < 0.0; }
inline bool operator<=(const GpsTime& a, const GpsTime& b) { return Diff(a, b) <= 0.0; }

// Milliseconds of the week, rounded; the grid the receiver tags epochs on.
std::int64_t WeekMs(const GpsTime& t);

// Calendar on the GPS scale (no leap seconds): 1980-01-06 is GPS day 0.
struct CalendarDate {
    int year = 1980;
    int month = 1;
    int day = 6;
    int dayOfYear = 6;  // from 1
};
CalendarDate DateOfGpsDay(long gpsDay);
long GpsDayOf(const GpsTime& t);
// The GPS time of 00:00 of a calendar date on the GPS scale.
GpsTime StartOfDate(int year, int month, int day);
GpsTime StartOfDayOfYear(int year, int dayOfYear);

// UTC seconds since 1970 to GPS time (with the current leap seconds).
GpsTime FromUnixUtc(double unixSeconds);

}  // namespace simrx
