#pragma once
// The kernel's calendar time. A time is held as GPS seconds since the start
// of GPS time (1980-01-06 00:00:00); calendar values are on the GPS scale
// (no leap seconds are applied).
//
// The continuous scale of get_roguetime counts seconds from 2000-01-01
// 12:00:00 on the GPS scale, the epoch of the Rogue receiver time scale.
// Days of a year are numbered from 1 (1 January); a day number past the end
// of the year runs on into the next one.

class mTime {
public:
    static constexpr double kGpsToRogue = 630763200.0;  // GPS seconds at 2000-01-01 12:00
    // Gps_Time::kSecondsPerWeek of src/time: the kernel sits below the
    // module's time layer and includes nothing of it.
    static constexpr double kSecondsPerWeek = 604800.0;

    mTime() = default;
    // From GPS seconds since the start of GPS time (week * 604800 + sow).
    explicit mTime(double gps_seconds) : t_(gps_seconds) {}
    // From year, day of year, hour, minute and seconds.
    mTime(int year, int day_of_year, int hour, int minute, double seconds);

    // Calendar year of the time plus eps seconds (callers pass a small eps
    // so a time a hair before a year boundary through rounding still lands
    // in the year it belongs to).
    int get_year(double eps) const;
    int get_GPSweek() const;
    double get_GPSsecs() const;
    double get_roguetime() const { return t_ - kGpsToRogue; }
    double gps_seconds() const { return t_; }

    // Calendar breakdown, for writers of dated files.
    void get_calendar(int& year, int& month, int& day, int& hour, int& minute,
                      double& seconds) const;
    int get_day_of_year() const;

    // Days from 1970-01-01 to the civil date.
    static long DaysFromCivil(int y, unsigned m, unsigned d);
    static void CivilFromDays(long z, int& y, unsigned& m, unsigned& d);

private:
    double t_ = 0.0;
};

// Reverses the n bytes at p in place.
void swap_function(void* p, int n);
