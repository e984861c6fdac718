// Calendar and GPS time conversions of the kernel, against dates worked out
// by hand from the GPS epoch 1980-01-06 (GPS scale, no leap seconds).
#include "kernel/mtime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(MTime, CalendarDatesGiveTheirGpsWeekAndSeconds) {
    struct Case {
        int year, doy, hour, minute;
        double seconds;
        int week;
        double sow;
    };
    const std::vector<Case> cases = {
        {1980, 6, 0, 0, 0.0, 0, 0.0},                   // the GPS epoch
        {1999, 233, 23, 59, 47.0, 1023, 604787.0},      // last second before the first rollover
        {2000, 1, 12, 0, 0.0, 1042, 561600.0},          // the continuous scale's zero
        {2016, 366, 23, 59, 59.0, 1929, 604799.0},      // last second of a leap year
        {2017, 1, 0, 0, 0.0, 1930, 0.0},
        {2019, 97, 0, 0, 0.0, 2048, 0.0},               // the second rollover
        {2020, 177, 0, 0, 0.0, 2111, 4 * 86400.0},      // 2020-06-25, a Thursday
        {2020, 177, 13, 45, 30.5, 2111, 395130.5},
        {2024, 60, 6, 0, 0.0, 2303, 367200.0},          // 29 February
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "/" << c.doy);
        const mTime t(c.year, c.doy, c.hour, c.minute, c.seconds);
        EXPECT_EQ(t.get_GPSweek(), c.week);
        EXPECT_DOUBLE_EQ(t.get_GPSsecs(), c.sow);
        EXPECT_DOUBLE_EQ(t.gps_seconds(), c.week * mTime::kSecondsPerWeek + c.sow);
        EXPECT_EQ(t.get_year(0.001), c.year);
        EXPECT_EQ(t.get_day_of_year(), c.doy);

        // And back from the single number.
        const mTime back(c.week * mTime::kSecondsPerWeek + c.sow);
        EXPECT_EQ(back.get_GPSweek(), c.week);
        EXPECT_DOUBLE_EQ(back.get_GPSsecs(), c.sow);
        EXPECT_EQ(back.get_year(0.001), c.year);
    }
}

TEST(MTime, CalendarBreakdown) {
    int y, mo, d, h, mi;
    double s;
    mTime(2020, 177, 13, 45, 30.5).get_calendar(y, mo, d, h, mi, s);
    EXPECT_EQ(y, 2020);
    EXPECT_EQ(mo, 6);
    EXPECT_EQ(d, 25);
    EXPECT_EQ(h, 13);
    EXPECT_EQ(mi, 45);
    EXPECT_DOUBLE_EQ(s, 30.5);
}

TEST(MTime, GetYearAroundAYearBoundary) {
    const double start2017 = 1930 * mTime::kSecondsPerWeek;
    struct Case {
        const char* name;
        double t;
        double eps;
        int year;
    };
    const std::vector<Case> cases = {
        {"the boundary itself", start2017, 0.0, 2017},
        {"a hair before, rounding", start2017 - 1e-4, 0.001, 2017},
        {"a hair before, no eps", start2017 - 1e-4, 0.0, 2016},
        {"a second before", start2017 - 1.0, 0.001, 2016},
        {"last second of the year", start2017 - 0.5, 0.001, 2016},
    };
    for (const auto& c : cases) EXPECT_EQ(mTime(c.t).get_year(c.eps), c.year) << c.name;
}

TEST(MTime, DayNumbersPastTheYearsEndRunIntoTheNextYear) {
    struct Case {
        int year, doy;
        int same_year, same_doy;
    };
    const std::vector<Case> cases = {
        {2016, 367, 2017, 1},  // leap year: 366 days
        {2017, 366, 2018, 1},
        {2017, 400, 2018, 35},
        {2019, 732, 2021, 1},  // through the leap year 2020
    };
    for (const auto& c : cases) {
        const mTime a(c.year, c.doy, 6, 30, 15.0);
        const mTime b(c.same_year, c.same_doy, 6, 30, 15.0);
        EXPECT_EQ(a.gps_seconds(), b.gps_seconds()) << c.year << "/" << c.doy;
        EXPECT_EQ(a.get_year(0.001), c.same_year);
    }
}

TEST(MTime, RogueTimeIsGpsSecondsLessItsEpoch) {
    EXPECT_EQ(mTime(2000, 1, 12, 0, 0.0).get_roguetime(), 0.0);
    EXPECT_EQ(mTime(0.0).get_roguetime(), -630763200.0);
    const double t = 2111 * mTime::kSecondsPerWeek + 345600.0;
    EXPECT_EQ(mTime(t).get_roguetime(), t - 630763200.0);
    // Midnight of a day, as the GLONASS reference time is built on it.
    EXPECT_EQ(mTime(2020, 177, 0, 0, 0.0).get_roguetime(), 646315200.0);
}

TEST(MTime, SwapFunctionReversesTheBytesInPlace) {
    struct Case {
        std::vector<unsigned char> in;
        int n;
        std::vector<unsigned char> out;
    };
    const std::vector<Case> cases = {
        {{1, 2, 3, 4, 5, 6, 7, 8}, 8, {8, 7, 6, 5, 4, 3, 2, 1}},
        {{1, 2, 3, 4, 9}, 4, {4, 3, 2, 1, 9}},  // only the n bytes
        {{1, 2, 3}, 3, {3, 2, 1}},
        {{1, 2}, 2, {2, 1}},
        {{1, 2}, 1, {1, 2}},
        {{1, 2}, 0, {1, 2}},
        {{1, 2}, -4, {1, 2}},
    };
    for (auto c : cases) {
        swap_function(c.in.data(), c.n);
        EXPECT_EQ(c.in, c.out) << "n = " << c.n;
    }
    swap_function(nullptr, 4);  // nothing to do

    // A big-endian double read through it.
    const unsigned char be[8] = {0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18};
    unsigned char buf[8];
    std::memcpy(buf, be, 8);
    swap_function(buf, 8);
    double pi;
    std::memcpy(&pi, buf, 8);
    EXPECT_EQ(pi, 3.141592653589793);
}
