#pragma once
// GPS week and seconds of week. Arithmetic works on the seconds and Norm()
// folds them back into the week; the week wraps modulo 65536. Comparisons
// are exact: two times are equal only when their difference is exactly 0.

class Gps_Time {
public:
    static constexpr double kSecondsPerWeek = 604800.0;
    static constexpr double kWeeksPerSecond = 1.6534391534391535e-6;  // 1 / 604800

    Gps_Time() = default;
    // Stored as given, not normalised.
    Gps_Time(unsigned short week, double seconds) : seconds_of_week(seconds), gps_week(week) {}
    // From seconds since the start of GPS time; not normalised, so a negative
    // total keeps negative seconds.
    explicit Gps_Time(double total);

    Gps_Time(const Gps_Time&) = default;
    Gps_Time& operator=(const Gps_Time&) = default;

    // week * 604800 + seconds of week.
    double secondsSinceGPS() const { return gps_week * kSecondsPerWeek + seconds_of_week; }

    void Norm();

    Gps_Time& operator+=(double seconds);
    Gps_Time& operator-=(double seconds);
    Gps_Time operator+(double seconds) const;
    Gps_Time operator-(double seconds) const;

    // Difference in seconds; the week difference is signed.
    double operator-(const Gps_Time& other) const {
        return (static_cast<int>(gps_week) - static_cast<int>(other.gps_week)) * kSecondsPerWeek +
               seconds_of_week - other.seconds_of_week;
    }

    int operator<(const Gps_Time& o) const { return (*this - o) < 0.0; }
    int operator<=(const Gps_Time& o) const { return (*this - o) <= 0.0; }
    int operator>(const Gps_Time& o) const { return (*this - o) > 0.0; }
    int operator>=(const Gps_Time& o) const { return (*this - o) >= 0.0; }
    int operator==(const Gps_Time& o) const { return (*this - o) == 0.0; }
    int operator!=(const Gps_Time& o) const { return (*this - o) != 0.0; }

    // Public like the record it stands for: decoders read and store both.
    double seconds_of_week = 0.0;
    unsigned short gps_week = 0;
};
