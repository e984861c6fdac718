#include "time/gps_time.h"

#include <cmath>
#include <cstdint>

namespace {

// A whole number of weeks as a 16-bit week count, wrapping modulo 65536.
// Values outside the range of a 64-bit integer (or not finite) must not reach
// the integer conversion.
unsigned short WrapWeeks(double whole) {
    if (whole > -9.0e15 && whole < 9.0e15)
        return static_cast<unsigned short>(static_cast<std::int64_t>(whole));
    if (!std::isfinite(whole)) return 0;
    return static_cast<unsigned short>(static_cast<std::int64_t>(std::fmod(whole, 65536.0)));
}

}  // namespace

Gps_Time::Gps_Time(double total) {
    seconds_of_week = std::fmod(total, kSecondsPerWeek);
    // The 0.5 rounds the quotient to the nearest whole week.
    gps_week = WrapWeeks(std::floor((total - seconds_of_week) * kWeeksPerSecond + 0.5));
}

void Gps_Time::Norm() {
    const double n = std::floor(seconds_of_week * kWeeksPerSecond);
    gps_week = static_cast<unsigned short>(gps_week + WrapWeeks(n));
    seconds_of_week -= n * kSecondsPerWeek;
}

Gps_Time& Gps_Time::operator+=(double seconds) {
    seconds_of_week += seconds;
    Norm();
    return *this;
}

Gps_Time& Gps_Time::operator-=(double seconds) {
    seconds_of_week -= seconds;
    Norm();
    return *this;
}

Gps_Time Gps_Time::operator+(double seconds) const {
    Gps_Time t(*this);
    t += seconds;
    return t;
}

Gps_Time Gps_Time::operator-(double seconds) const {
    Gps_Time t(*this);
    t -= seconds;
    return t;
}
