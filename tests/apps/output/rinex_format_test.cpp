// The fixed-column pieces of the RINEX writers.
#include "output/rinex_format.h"
#include "output/fixed_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "time/gps_time.h"

using namespace output;

// Two exponent digits are all the field has room for, so each end of the range has its own rule: a
// value too small becomes zero, one too large is held at nines with its sign. NaN and negative
// zero both come out as plain zero. The widths follow from the parts: blank or sign, digit, point,
// decimals and four for the exponent, so 12 decimals fill 19 columns exactly, while 4 decimals in
// 12 columns leave one more leading blank.
TEST(RinexFormat, ExponentialFieldsHaveTheWidthAndFormOfRinex3) {
    struct Case {
        double value;
        int width, decimals;
        const char* text;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {0.0, 19, 12, " 0.000000000000E+00"},
        {-0.0, 19, 12, " 0.000000000000E+00"},
        {-1.5e-5, 19, 12, "-1.500000000000E-05"},
        {5153.707128525, 19, 12, " 5.153707128525E+03"},
        {1.0e-120, 19, 12, " 0.000000000000E+00"},  // exponent of three digits: zero
        {-3.0e150, 19, 12, "-9.999999999999E+99"},
        {nan, 19, 12, " 0.000000000000E+00"},
        {4.6566e-09, 12, 4, "  4.6566E-09"},
        {-5.2429e5, 12, 4, " -5.2429E+05"},
        {9.3132257462e-10, 17, 10, " 9.3132257462E-10"},
        {2.664535259e-15, 16, 9, " 2.664535259E-15"},
    };
    for (const Case& c : cases) {
        const std::string s = Exponential(c.value, c.width, c.decimals);
        EXPECT_EQ(s, c.text) << c.value;
        // The text compared above already implies the width. Checked alone, it shows whether a
        // mismatch also shifts the columns of the fields that follow.
        EXPECT_EQ(static_cast<int>(s.size()), c.width) << c.value;
    }
}

// Exponential rounds as printf's %.*E does, ties included, for values of
// every magnitude the navigation records carry and for any bit pattern.
TEST(RinexFormat, ExponentialDigitsAreThoseOfPrintf) {
    // Hand-picked values for rounding and range. 9.9999999999999e99 rounds up to 1E+100 at each
    // precision below, so the loop skips it, while 9.9999999999995 lies where the thirteenth digit
    // decides whether the carry runs through.
    std::vector<double> values = {0.5e-12,
                                  1.5,
                                  2.5,
                                  0.125,
                                  1.0000000000005,
                                  9.9999999999995,
                                  1e-99,
                                  9.9999999999999e99,
                                  -4.656612873077e-10,
                                  5153.707128525,
                                  2.5e-13};
    // The start value is fixed, so a failure repeats on the next run. It must not be zero: the
    // xorshift steps below would then yield zero for ever.
    std::uint64_t bits = 88172645463325252ull;
    for (int i = 0; i < 200000; ++i) {
        bits ^= bits << 13;
        bits ^= bits >> 7;
        bits ^= bits << 17;
        double v;
        // Copying the bits gives doubles of any exponent, with infinities and NaN among them. The
        // range test that follows keeps the finite ones whose exponent has two digits, since the
        // rest have no printf text to match.
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v) && std::fabs(v) > 1e-99 && std::fabs(v) < 1e99) values.push_back(v);
        // Values as orbits and clocks have them: a few digits, any sign.
        values.push_back(static_cast<double>(static_cast<std::int64_t>(bits >> 20) - (1ll << 43)) * 1e-15);
    }
    for (int decimals : {12, 4, 10, 9}) {
        for (double v : values) {
            char want[64];
            std::snprintf(want, sizeof want, "%.*E", decimals, v);
            // Three exponent digits do not fit: the field's own case, above.
            if (std::strlen(std::strchr(want, 'E')) > 4) continue;
            // The field is 19 wide at each precision, so fewer decimals mean more leading blanks.
            // printf is asked for no padding, hence the blanks are stripped before the comparison.
            const std::string got = Exponential(v, 19, decimals);
            ASSERT_EQ(got.substr(got.find_first_not_of(' ')), want) << decimals;
        }
    }
}

// Twelve decimals after one leading digit leave an error of at most half a unit in the twelfth,
// 5e-13 of a mantissa that is at least 1. That is the relative tolerance used here.
TEST(RinexFormat, ParseRealReadsWhatExponentialWrites) {
    for (double v : {1.604342833161e-05, -2.177432179451e-06, 5153.707128525, 3.6e5, -8.384634967987e-09}) {
        double back = 0;
        ASSERT_TRUE(ParseReal(Exponential(v, 19, 12), back));
        EXPECT_NEAR(back, v, std::fabs(v) * 5e-13) << v;
    }
    // Starts at 1 so that the blank field has to store the zero: a parser that returned true
    // without touching its output would be noticed.
    double x = 1;
    EXPECT_TRUE(ParseReal("                   ", x));
    EXPECT_EQ(x, 0.0) << "blank reads 0";
    EXPECT_TRUE(ParseReal(" 1.5D+02", x));
    EXPECT_EQ(x, 150.0) << "Fortran D exponent";
    // A number followed by anything but blanks is refused as a whole; the part that could be read
    // does not count as success.
    EXPECT_FALSE(ParseReal(" 1.5E+02x", x));
    EXPECT_FALSE(ParseReal("   abc", x));
}

// Width 14 with 3 decimals leaves ten columns before the point. A positive number may use ten
// integer digits, a negative one only nine because the sign takes a column. So 9999999999.999 and
// -999999999.999 are the last that fit, and a thousandth more is refused.
TEST(RinexFormat, FixedFieldsFitOrAreRefused) {
    struct Case {
        double value;
        int width, decimals;
        bool fits;
        const char* text;
    };
    const std::vector<Case> cases = {
        {123.4564, 14, 3, true, "       123.456"},
        {123.4566, 14, 3, true, "       123.457"},
        {-0.0001, 14, 3, true, "         0.000"},  // no "-0.000"
        {9999999999.999, 14, 3, true, "9999999999.999"},
        {10000000000.0, 14, 3, false, ""},
        {-999999999.999, 14, 3, true, "-999999999.999"},
        {-1000000000.0, 14, 3, false, ""},
        {std::numeric_limits<double>::infinity(), 14, 3, false, ""},
        {0.000123456789012, 15, 12, true, " 0.000123456789"},
        {30.0, 10, 3, true, "    30.000"},
        {-0.5, 4, 0, true, "  -1"},                                      // no decimals: no point
        {1.5e13, 20, 3, true, "  15000000000000.000"},                  // past the direct digits
        {0.0004999, 6, 3, true, " 0.000"},
    };
    for (const Case& c : cases) {
        // The leading x shows that the field is appended to what the string holds, and that a
        // refused value leaves the string as it was, without half a field.
        std::string s = "x";
        EXPECT_EQ(AppendFixed(s, c.value, c.width, c.decimals), c.fits) << c.value;
        EXPECT_EQ(s, std::string("x") + c.text) << c.value;
        std::string b;
        // The variant for optional columns: a value that does not fit becomes blanks of the full
        // width, so later fields in the line keep their columns.
        AppendFixedOrBlank(b, c.value, c.width, c.decimals);
        EXPECT_EQ(b, c.fits ? std::string(c.text) : std::string(static_cast<std::size_t>(c.width), ' ')) << c.value;
    }
}

// The fields are written digit by digit; printf of the rounded value is
// the reference they must match, for values across every magnitude.
TEST(RinexFormat, FixedFieldsMatchPrintf) {
    std::uint64_t state = 12345;
    // A linear congruential step. Its top 53 bits divided by 2^53 convert to a double without
    // rounding, so the result never reaches 1.
    auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;  // [0, 1)
    };
    int compared = 0;
    for (int i = 0; i < 200000; ++i) {
        const int decimals = i % 13;
        // Powers of ten from -12 to 17. The small ones round to zero at few decimals, and the
        // large ones overflow 20 columns once decimals are added.
        const double magnitude = std::pow(10.0, std::floor(next() * 30.0) - 12.0);
        const double value = (next() - 0.5) * 2.0 * magnitude;
        const double scale = std::pow(10.0, decimals);
        // The value is rounded first, halves away from zero, and printf only prints the result.
        // Left to itself printf would round the exact binary value and could differ from the field
        // in ties.
        const double rounded = std::round(value * scale) / scale;
        char want[96];
        // A small negative value rounds to -0.0, which printf would show with a sign. The
        // comparison with zero replaces it by the unsigned zero the field must contain.
        const int n = std::snprintf(want, sizeof want, "%*.*f", 20, decimals, rounded == 0.0 ? 0.0 : rounded);
        std::string got;
        const bool fits = AppendFixed(got, value, 20, decimals);
        // printf pads to at least 20 characters and never cuts, so a length of exactly 20 means
        // the number fits and anything longer means it must be refused.
        ASSERT_EQ(fits, n == 20) << value << " " << decimals;
        if (fits) {
            ASSERT_EQ(got, want) << value << " " << decimals;
            ++compared;
        }
    }
    // Guards against a test that passes because nearly every value was refused and no text was
    // ever compared.
    EXPECT_GT(compared, 100000);
}

// The fields the writers use, at the widths where the fit test bites:
// printf of the rounded value, or nothing when that is wider than the
// field. Values of every magnitude and sign, exact ties of the last
// decimal (n / 2^(d+1)), values just inside and outside the field, and
// the observation field's own entry point.
TEST(RinexFormat, NarrowFixedFieldsMatchPrintf) {
    struct Field {
        int width, decimals;
    };
    // Width and decimals together choose the case: {4, 0} has no point and so gains a column, {15,
    // 12} leaves two columns before the point, and {40, 15} asks for more digits than a double
    // carries.
    const std::vector<Field> fields = {{14, 3}, {14, 4}, {10, 3}, {11, 7}, {15, 12}, {6, 3}, {4, 0}, {9, 2}, {40, 15}};
    std::uint64_t state = 99;
    auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state >> 11;  // 53 random bits
    };
    auto uniform = [&] { return static_cast<double>(next()) / 9007199254740992.0; };
    int compared = 0, refused = 0;
    for (const Field& f : fields) {
        const double scale = std::pow(10.0, f.decimals);
        // Both zeros must print alike, and the three values that are not finite must be refused at
        // each width.
        std::vector<double> values = {0.0, -0.0, std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::quiet_NaN()};
        for (int i = 0; i < 60000; ++i) {
            // The powers of ten run from two below the last decimal to past the field's edge. For
            // width 14 and 3 decimals that is 1e-5 to 1e12, with the limit at 1e10 in between.
            const double magnitude = std::pow(10.0, std::floor(uniform() * (f.width + 4)) - f.decimals - 2);
            const double sign = (next() & 1) ? -1.0 : 1.0;
            values.push_back(sign * uniform() * magnitude);
            // A tie of the last decimal (exact while n * 5^d has at most 53 bits).
            const double n = static_cast<double>((next() >> (13 + next() % 40)) | 1);
            values.push_back(sign * std::ldexp(n, -(f.decimals + 1)));
            // Around the largest value that fits.
            const double edge = std::pow(10.0, f.width - f.decimals - (f.decimals > 0 ? 1 : 0)) / (sign > 0 ? 1 : 10);
            // Steps back from the edge by less than 2^-d, so some values stay below it and others
            // round up onto it. Those must be refused although the unrounded value is still inside
            // the field.
            values.push_back(sign * (edge - std::ldexp(uniform(), -f.decimals)));
        }
        for (const double value : values) {
            const double rounded = std::round(value * scale) / scale;
            char want[400];
            const int n =
                std::snprintf(want, sizeof want, "%*.*f", f.width, f.decimals, rounded == 0.0 ? 0.0 : rounded);
            // printf pads "inf" and "nan" to the field width, so their length alone would pass for
            // a fit. Finiteness has to be tested separately.
            const bool fits = std::isfinite(value) && n == f.width;
            char got[64];
            // The filler makes stray writes visible: one position past the field must keep its
            // mark, which also rules out a terminating zero there, and a refused value must leave
            // the first byte untouched.
            std::memset(got, '#', sizeof got);
            const int written = FormatFixed(got, value, f.width, f.decimals);
            ASSERT_EQ(written, fits ? f.width : 0) << value << " F" << f.width << "." << f.decimals;
            ASSERT_EQ(got[f.width], '#') << "past the field";
            if (fits) {
                ASSERT_EQ(std::string(got, static_cast<std::size_t>(written)), want)
                    << value << " F" << f.width << "." << f.decimals;
                ++compared;
            } else {
                ASSERT_EQ(got[0], '#') << "nothing written when it does not fit";
                ++refused;
            }
            // The observation field has its own function, which must agree with the general one in
            // both length and bytes. For a refused value the length is 0 and the memcmp compares
            // nothing.
            if (f.width == 14 && f.decimals == 3) {
                char obs[64];
                ASSERT_EQ(FormatF14_3(obs, value), written) << value;
                ASSERT_EQ(std::memcmp(obs, got, static_cast<std::size_t>(written)), 0) << value;
            }
        }
    }
    EXPECT_GT(compared, 500000);
    EXPECT_GT(refused, 50000);
}

// Rounding to the requested decimals comes first and the split into fields second, so a carry can
// run all the way up: 23:59:59.6 on December 31 at 0 decimals becomes 00:00:00 on January 1 of the
// next year, with day of year 1.
TEST(RinexFormat, CalendarRoundsBeforeItCarries) {
    struct Case {
        double gps_seconds;
        int decimals;
        int year, month, day, hour, minute;
        double second;
        int doy;
    };
    const double june25 = GpsSecondsOf(2020, 6, 25, 0, 0, 0.0);
    const std::vector<Case> cases = {
        {june25, 7, 2020, 6, 25, 0, 0, 0.0, 177},
        {june25 + 3599.9999999, 0, 2020, 6, 25, 1, 0, 0.0, 177},  // not 00:59:60
        {june25 + 3599.5, 1, 2020, 6, 25, 0, 59, 59.5, 177},
        {GpsSecondsOf(2020, 12, 31, 23, 59, 59.6), 0, 2021, 1, 1, 0, 0, 0.0, 1},
        {GpsSecondsOf(2020, 12, 31, 12, 0, 0.0), 0, 2020, 12, 31, 12, 0, 0.0, 366},
        {0.0, 7, 1980, 1, 6, 0, 0, 0.0, 6},
    };
    for (const Case& c : cases) {
        const Calendar k = CalendarOf(c.gps_seconds, c.decimals);
        // The same instant given as week and seconds of week. Both forms must land in the same
        // minute, also where the rounding carries.
        const Calendar w = CalendarOf(static_cast<int>(std::floor(c.gps_seconds / kSecondsPerWeek)),
                                      c.gps_seconds - std::floor(c.gps_seconds / kSecondsPerWeek) * kSecondsPerWeek,
                                      c.decimals);
        EXPECT_EQ(w.minute, k.minute) << c.gps_seconds;
        EXPECT_EQ(k.year, c.year) << c.gps_seconds;
        EXPECT_EQ(k.month, c.month) << c.gps_seconds;
        EXPECT_EQ(k.day, c.day) << c.gps_seconds;
        EXPECT_EQ(k.hour, c.hour) << c.gps_seconds;
        EXPECT_EQ(k.minute, c.minute) << c.gps_seconds;
        EXPECT_NEAR(k.second, c.second, 1e-9) << c.gps_seconds;
        EXPECT_EQ(k.day_of_year, c.doy) << c.gps_seconds;
    }
    // Seconds of week keep the seventh decimal that a sum of week and
    // seconds cannot: 23:59:59.9999999 stays, 59.99999999 carries.
    const Calendar fine = CalendarOf(2111, 4 * 86400.0 + 86399.9999999, 7);
    EXPECT_EQ(fine.day, 25);
    EXPECT_EQ(fine.minute, 59);
    EXPECT_NEAR(fine.second, 59.9999999, 1e-9);
    // At 7 decimals 59.99999999 rounds to 60.0000000, so the minute, the hour and the day all
    // carry and the seconds must be exactly zero.
    const Calendar carried = CalendarOf(2111, 4 * 86400.0 + 86399.99999999, 7);
    EXPECT_EQ(carried.day, 26);
    EXPECT_EQ(carried.hour, 0);
    EXPECT_EQ(carried.second, 0.0);
    // GPS week 2111 starts on Sunday 2020-06-21.
    EXPECT_EQ(GpsSecondsOf(2020, 6, 21, 0, 0, 0.0), 2111 * Gps_Time::kSecondsPerWeek);
}

// Each digit spans 6 dB-Hz, cut off rather than rounded: 47.2 / 6 is 7.87 and gives 7. The ends
// differ: 5.0 still gives 1, strong signals stop at 9, and zero or a negative value gives 0 for
// unknown.
TEST(RinexFormat, SignalStrengthDigitsFollowTheRinexTable) {
    struct Case {
        double dbhz;
        int digit;
    };
    const std::vector<Case> cases = {{0.0, 0},  {-3.0, 0}, {5.0, 1},  {11.9, 1}, {12.0, 2}, {17.9, 2},
                                     {29.9, 4}, {30.0, 5}, {35.9, 5}, {47.2, 7}, {53.9, 8}, {54.0, 9},
                                     {80.0, 9}};
    for (const Case& c : cases) EXPECT_EQ(SignalStrengthDigit(c.dbhz), c.digit) << c.dbhz;
}

// A unit is used only when the interval is a whole number of it: 60 s is 01M, but 90 s stays 90S.
// Below a second the code counts hertz, then hundreds of hertz: 0.05 s is 20Z and 0.005 s is 02C.
// What no unit expresses in two digits, such as 150 s or 0.3 s, becomes 00U.
TEST(RinexFormat, IntervalCodesUseTheLargestUnitThatFits) {
    struct Case {
        double seconds;
        const char* code;
    };
    const std::vector<Case> cases = {{1.0, "01S"},   {30.0, "30S"},   {90.0, "90S"},    {60.0, "01M"},
                                     {300.0, "05M"}, {3600.0, "01H"}, {7200.0, "02H"},  {86400.0, "01D"},
                                     {0.1, "10Z"},   {0.05, "20Z"},   {0.02, "50Z"},    {0.01, "01C"},
                                     {0.005, "02C"}, {0.0, "00U"},    {-1.0, "00U"},    {15.5, "00U"},
                                     {0.3, "00U"},   {150.0, "00U"}};
    for (const Case& c : cases) EXPECT_EQ(IntervalCode(c.seconds), c.code) << c.seconds;
}

// The name carries the start time as passed in, so the daily name here still says 1300; aligning
// it to the period is PeriodStart's work. An empty interval drops its part together with the
// underscore.
TEST(RinexFormat, LongFileNamesNameStationPeriodAndContent) {
    StationName s;
    s.site = "esbc";
    s.country = "dnk";
    const double start = GpsSecondsOf(2020, 6, 25, 13, 0, 0.0);
    EXPECT_EQ(LongFileName(s, start, Split::kHourly, "30S", "MO"), "ESBC00DNK_R_20201771300_01H_30S_MO.rnx");
    EXPECT_EQ(LongFileName(s, start, Split::kDaily, "", "MN"), "ESBC00DNK_R_20201771300_01D_MN.rnx");
    // Station parts are forced to their fixed widths: the short site is padded with X, the missing
    // country becomes XXX, and the source letter x comes out as R. All names therefore keep the
    // same layout.
    s.site = "ab";
    s.monument = 12;  // clamped to one digit
    s.receiver = 3;
    s.country = "";
    s.source = 'x';
    EXPECT_EQ(LongFileName(s, start, Split::kNone, "01S", "MM"), "ABXX93XXX_R_20201771300_00U_01S_MM.rnx");
    // A start late in a minute is that minute, not the next one.
    EXPECT_EQ(LongFileName(s, GpsSecondsOf(2020, 6, 25, 23, 59, 59.7), Split::kNone, "01S", "MO"),
              "ABXX93XXX_R_20201772359_00U_01S_MO.rnx");
}

// Periods are cut down, never rounded: half a second before 14:00 still belongs to the hour from
// 13:00. Without a split the time comes back unchanged, fraction included.
TEST(RinexFormat, PeriodsStartOnTheHourAndDayOfGpsTime) {
    const double t = GpsSecondsOf(2020, 6, 25, 13, 59, 59.5);
    EXPECT_EQ(PeriodStart(t, Split::kHourly), GpsSecondsOf(2020, 6, 25, 13, 0, 0.0));
    EXPECT_EQ(PeriodStart(t, Split::kDaily), GpsSecondsOf(2020, 6, 25, 0, 0, 0.0));
    EXPECT_EQ(PeriodStart(t, Split::kNone), t);
}

// Overlong content is cut so that it cannot push the label out of its columns, and the label is
// padded to 20, which makes the line exactly 80 characters.
TEST(RinexFormat, HeaderLinesPutTheLabelInColumns61To80) {
    const std::string l = HeaderLine(std::string(70, 'x'), "MARKER NAME");
    ASSERT_EQ(l.size(), 80u);
    EXPECT_EQ(l.substr(0, 60), std::string(60, 'x')) << "content cut at column 60";
    EXPECT_EQ(l.substr(60), "MARKER NAME         ");
}
