/*
 * Converts between GPS seconds and calendar values by way of whole days counted from 1970-01-01.
 * Constructors and getters shift by kGpsEpochDays and leave the calendar arithmetic to
 * DaysFromCivil and its inverse CivilFromDays. Splits into days and weeks use floor, so times
 * before the GPS epoch also leave a non-negative remainder.
 */
#include "kernel/mtime.h"

#include <cmath>
#include <utility>

namespace {
constexpr long kGpsEpochDays = 3657;  // 1980-01-06 in days from 1970-01-01
constexpr double kDay = 86400.0;
}  // namespace

// Civil-date conversions after Howard Hinnant's algorithms.
long mTime::DaysFromCivil(int y, unsigned m, unsigned d) {
    // Years are counted from 1 March, which puts the leap day last; January and February belong to
    // the year before. For 1980-01-06 this gives y 1979, era 4, yoe 379, doy 311 and doe 138737,
    // hence 3657 days.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down to their
    // 400-year era.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

void mTime::CivilFromDays(long z, int& y, unsigned& m, unsigned& d) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long yy = static_cast<long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // Month index mp counts from March as 0, so 10 and 11 are January and February, and the year
    // is raised by one below.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yy + (m <= 2));
}

mTime::mTime(int year, int day_of_year, int hour, int minute, double seconds) {
    // The day number is simply added to 1 January, which lets day 366 of a 365-day year become 1
    // January of the next.
    const long days = DaysFromCivil(year, 1, 1) + (day_of_year - 1) - kGpsEpochDays;
    t_ = static_cast<double>(days) * kDay + hour * 3600.0 + minute * 60.0 + seconds;
}

int mTime::get_year(double eps) const {
    const double t = t_ + eps;
    const long days = static_cast<long>(std::floor(t / kDay)) + kGpsEpochDays;
    int y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    return y;
}

int mTime::get_GPSweek() const { return static_cast<int>(std::floor(t_ / kSecondsPerWeek)); }

// For t_ = -1 the week is -1 and the seconds are 604799.
double mTime::get_GPSsecs() const { return t_ - get_GPSweek() * kSecondsPerWeek; }

void mTime::get_calendar(int& year, int& month, int& day, int& hour, int& minute,
                         double& seconds) const {
    const double days_f = std::floor(t_ / kDay);
    // The rest is peeled off in turn: 45296.5 s gives hour 12, minute 34 and 56.5 s.
    double rest = t_ - days_f * kDay;
    unsigned m, d;
    CivilFromDays(static_cast<long>(days_f) + kGpsEpochDays, year, m, d);
    month = static_cast<int>(m);
    day = static_cast<int>(d);
    hour = static_cast<int>(rest / 3600.0);
    rest -= hour * 3600.0;
    minute = static_cast<int>(rest / 60.0);
    seconds = rest - minute * 60.0;
}

int mTime::get_day_of_year() const {
    const long days = static_cast<long>(std::floor(t_ / kDay)) + kGpsEpochDays;
    int y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    return static_cast<int>(days - DaysFromCivil(y, 1, 1)) + 1;
}

// Swaps from both ends inward, so the middle byte of an odd count stays put. A null p or n below 2
// changes nothing.
void swap_function(void* p, int n) {
    if (!p || n <= 1) return;
    auto* b = static_cast<unsigned char*>(p);
    for (int i = 0, j = n - 1; i < j; ++i, --j) std::swap(b[i], b[j]);
}
