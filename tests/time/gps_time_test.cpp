/*
 * Tests a time kept as a GPS week number plus seconds of that week. Results are compared with
 * plain equality, so even a one-step rounding error fails. Construction is tested apart from
 * normalising: a week and seconds pair is stored as given, while Norm and adding or subtracting
 * seconds fold the seconds back into one week. Differences and comparisons also accept a pair that
 * has not been folded.
 */
#include "time/gps_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// The tables below are written in weeks of this constant.
static_assert(Gps_Time::kSecondsPerWeek == 7 * 24 * 3600);
// 1/604800 has no exact binary form, so the product only has to come within 1e-15 of one.
static_assert(Gps_Time::kSecondsPerWeek * Gps_Time::kWeeksPerSecond > 1.0 - 1e-15 &&
              Gps_Time::kSecondsPerWeek * Gps_Time::kWeeksPerSecond < 1.0 + 1e-15);

struct NormCase {
    unsigned short week;
    double seconds;
    unsigned short want_week;
    double want_seconds;
};

// Whole weeks move from the seconds into the week, rounding down, so negative seconds borrow: -2
// weeks - 0.5 s takes three weeks from 1500 and leaves 604799.5. The week wraps modulo 65536: 1e12
// s is 1653439 weeks and 92800 s, and 1653439 - 25 * 65536 = 15039.
TEST(Gps_Time, NormFoldsSecondsIntoWeek) {
    const std::vector<NormCase> cases = {
        {1500, Gps_Time::kSecondsPerWeek, 1501, 0.0},
        {1500, -1.0, 1499, 604799.0},
        {0, -1.0, 65535, 604799.0},  // week wraps downwards
        {65535, Gps_Time::kSecondsPerWeek, 0, 0.0},  // and upwards
        {1500, 3 * Gps_Time::kSecondsPerWeek + 5.0, 1503, 5.0},
        {1500, -2 * Gps_Time::kSecondsPerWeek - 0.5, 1497, 604799.5},
        {1500, 100.5, 1500, 100.5},
        {1500, 0.0, 1500, 0.0},
        {0, 1e12, 15039, 92800.0},  // beyond 32-bit week counts
    };
    for (const auto& c : cases) {
        Gps_Time t(c.week, c.seconds);
        t.Norm();
        EXPECT_EQ(t.gps_week, c.want_week) << c.week << " " << c.seconds;
        EXPECT_EQ(t.seconds_of_week, c.want_seconds) << c.week << " " << c.seconds;
    }
}

TEST(Gps_Time, ConstructionKeepsOrSplitsAsGiven) {
    // A full week of seconds stays in the seconds here; only a later Norm would make it 1501 and
    // 0.
    const Gps_Time raw(1500, Gps_Time::kSecondsPerWeek);
    EXPECT_EQ(raw.gps_week, 1500);
    EXPECT_EQ(raw.seconds_of_week, Gps_Time::kSecondsPerWeek);

    const Gps_Time zero;
    EXPECT_EQ(zero.gps_week, 0);
    EXPECT_EQ(zero.seconds_of_week, 0.0);

    struct TotalCase {
        double total;
        unsigned short week;
        double seconds;
    };
    // A single total is split on construction: 907200000.25 = 1500 * 604800 + 0.25.
    const std::vector<TotalCase> cases = {
        {907200000.25, 1500, 0.25},
        {0.0, 0, 0.0},
        {Gps_Time::kSecondsPerWeek, 1, 0.0},
        {2 * Gps_Time::kSecondsPerWeek - 0.5, 1, 604799.5},
        {-1.0, 0, -1.0},  // not normalised: negative seconds stay
    };
    for (const auto& c : cases) {
        const Gps_Time t(c.total);
        EXPECT_EQ(t.gps_week, c.week) << c.total;
        EXPECT_EQ(t.seconds_of_week, c.seconds) << c.total;
    }
    EXPECT_EQ(Gps_Time(907200000.25).secondsSinceGPS(), 907200000.25);
}

TEST(Gps_Time, ArithmeticNormalises) {
    // 604799 + 1.5 = 604800.5 passes the week's end by 0.5; taking 1.0 off then gives -0.5, which
    // borrows the week back.
    Gps_Time t(1500, 604799.0);
    t += 1.5;
    EXPECT_EQ(t.gps_week, 1501);
    EXPECT_EQ(t.seconds_of_week, 0.5);
    t -= 1.0;
    EXPECT_EQ(t.gps_week, 1500);
    EXPECT_EQ(t.seconds_of_week, 604799.5);

    const Gps_Time base(1500, 10.0);
    const Gps_Time later = base + Gps_Time::kSecondsPerWeek;
    const Gps_Time earlier = base - 20.0;
    EXPECT_EQ(base.gps_week, 1500);  // the operand is left alone
    EXPECT_EQ(base.seconds_of_week, 10.0);
    EXPECT_EQ(later.gps_week, 1501);
    EXPECT_EQ(later.seconds_of_week, 10.0);
    EXPECT_EQ(earlier.gps_week, 1499);
    EXPECT_EQ(earlier.seconds_of_week, 604790.0);
}

struct CompareCase {
    Gps_Time a, b;
    double diff;  // a - b
};

TEST(Gps_Time, DifferenceAndComparisonsAreExact) {
    const std::vector<CompareCase> cases = {
        {Gps_Time(1501, 1.0), Gps_Time(1500, 604799.0), 2.0},
        {Gps_Time(1, 0.0), Gps_Time(0, Gps_Time::kSecondsPerWeek), 0.0},  // equal across a week boundary
        {Gps_Time(0, 0.0), Gps_Time(1, 0.0), -Gps_Time::kSecondsPerWeek},  // week difference is signed
        {Gps_Time(0, 0.0), Gps_Time(65535, 0.0), -65535 * Gps_Time::kSecondsPerWeek},
        {Gps_Time(1500, 0.0), Gps_Time(1500, 1e-9), -1e-9},  // no tolerance
    };
    for (const auto& c : cases) {
        // For the first row this is 1 * 604800 + (1 - 604799) = 2. The sign of d then decides what
        // all six operators must return, as 1 or 0.
        const double d = c.a - c.b;
        EXPECT_EQ(d, c.diff);
        EXPECT_EQ(c.a < c.b, d < 0 ? 1 : 0);
        EXPECT_EQ(c.a <= c.b, d <= 0 ? 1 : 0);
        EXPECT_EQ(c.a > c.b, d > 0 ? 1 : 0);
        EXPECT_EQ(c.a >= c.b, d >= 0 ? 1 : 0);
        EXPECT_EQ(c.a == c.b, d == 0 ? 1 : 0);
        EXPECT_EQ(c.a != c.b, d != 0 ? 1 : 0);
        // Holds for equal times too, since 0.0 and -0.0 compare equal.
        EXPECT_EQ(c.b - c.a, -c.diff);
    }
    EXPECT_EQ(Gps_Time(1501, 1.0) > Gps_Time(1500, 604799.0), 1);
    EXPECT_EQ(Gps_Time(1, 0.0) == Gps_Time(0, Gps_Time::kSecondsPerWeek), 1);
    EXPECT_EQ(Gps_Time(1, 0.0) < Gps_Time(0, Gps_Time::kSecondsPerWeek), 0);
}

TEST(Gps_Time, NonFiniteSecondsDoNotTrap) {
    // Times derived from damaged fields must still be safe to normalise.
    Gps_Time inf(1500, std::numeric_limits<double>::infinity());
    // Only the return from the call is tested; the resulting week and seconds are left open.
    inf.Norm();
    Gps_Time nan(1500, std::numeric_limits<double>::quiet_NaN());
    nan.Norm();
    EXPECT_TRUE(std::isnan(nan.seconds_of_week));
    const Gps_Time from_huge(1e300);
    // NaN differs from itself, so this fails exactly when the total is NaN.
    EXPECT_EQ(from_huge.secondsSinceGPS(), from_huge.secondsSinceGPS());
}

}  // namespace
