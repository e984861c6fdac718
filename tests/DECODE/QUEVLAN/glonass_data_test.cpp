// GLONASS almanac and ephemeris (55h data types 8 and 9), and the Keplerian
// form of the almanac checked against the orbit it stands for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/mtime.h"
#include "sim/packets.h"
#include "support/broadcast_orbit.h"
#include "support/quevlan_harness.h"
#include "time/gps_time.h"

namespace {

// A measured value for the test report.
[[maybe_unused]] std::string Num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

using testsupport::QuevlanHarness;

constexpr double kDeg = 3.14159265358979323846 / 180.0;
// Pi rounded to ten decimals, about 1e-11 above the true value. The expected angles of the
// converted almanac are stated with it, while kDeg uses full precision.
constexpr double kConversionPi = 3.1415926536;

// 2020-06-25 (day 177) lies in GPS week 2111; day 180 starts week 2112.
constexpr int kYear = 2020;
constexpr int kDay = 177;
// 400000 s into the week is 15:06:40 of its fifth day, which is day 177 itself, so almanac day and
// receiver time agree in the nominal case.
constexpr double kReceiverTime = 2111 * Gps_Time::kSecondsPerWeek + 400000.0;

sim::GlonassAlmanac NominalAlmanac() {
    sim::GlonassAlmanac a;
    a.slot = 1;
    a.dayNumber = kDay;
    a.e = 0.0012;
    a.omega = 200.0 * kDeg;
    a.period = 40544.0;
    a.lambda = 10.0 * kDeg;
    a.tLambda = 3600.0;
    a.inclination = 64.8 * kDeg;
    a.tau = -1.2e-5;
    return a;
}

// Builds the record directly, past the packet decoder. The perigee is in half turns (1.0 is pi)
// and the period offset is in seconds from 43200, so -2656 stands for the 40544 s of
// NominalAlmanac. Fields not set here keep the record's defaults.
GlonassAlmanacRecord Record(float perigee, float period_offset, float node_time, unsigned day) {
    GlonassAlmanacRecord r;
    r.slot = 3;
    r.eccentricity = 0.001f;
    r.day_number = day;
    r.perigee = perigee;
    r.period_offset = period_offset;
    r.node_time = node_time;
    return r;
}

TEST(GlonassData, AlmanacRecordFields) {
    struct Case {
        std::uint8_t slot, health;
        int prn, stored_health;
    };
    // The slot is stored as slot + 37 (1 gives 38, 24 gives 61), and a health byte of 5 or FFh
    // becomes 224 while 0 stays 0.
    for (const Case& c : std::vector<Case>{{1, 5, 38, 224}, {1, 0, 38, 0}, {24, 0xFF, 61, 224}}) {
        QuevlanHarness h;
        // The receiver time has to be set before feeding: an almanac that arrives while it is
        // unknown is not delivered.
        QuevlanProbe::ReceiverTime(h.q()) = kReceiverTime;
        sim::GlonassAlmanac a = NominalAlmanac();
        a.slot = c.slot;
        a.health = c.health;
        h.Feed(sim::Packet55hGlonassAlmanac(a));
        ASSERT_EQ(h.alms.size(), 1u);
        const almanac& r = h.alms[0];
        EXPECT_EQ(r.prn, c.prn);
        EXPECT_EQ(r.health, c.stored_health);
        // The reference time is the start of the GPS week and not the almanac's own day, so the
        // conversion has to carry the node crossing back to second 0 of week 2111.
        EXPECT_EQ(r.toa, 0);
        EXPECT_EQ(r.week, 2111);
        EXPECT_EQ(r.receipt_time, static_cast<int>(kReceiverTime));
        // The value passes through single precision, so exact equality holds against the float
        // widened back to double, not against the decimal constant.
        EXPECT_EQ(r.af0, static_cast<double>(static_cast<float>(-1.2e-5)));
        EXPECT_EQ(r.af1, 0.0);
        EXPECT_EQ(r.e, static_cast<double>(0.0012f));
        // Single precision on the way: the inclination keeps about 1e-8 rad.
        EXPECT_NEAR(r.i, 64.8 * kDeg, 1e-7);
        // 200 degrees is 1.11 half turns, where neighbouring floats lie about 1.2e-7 apart, or
        // 4e-7 rad. That is why the perigee gets a wider tolerance than the inclination.
        EXPECT_NEAR(r.omega, 200.0 * kDeg, 1e-6);
        EXPECT_GT(r.OmegaDot, -1e-8);  // a slow westward drift of the node
        EXPECT_LT(r.OmegaDot, 0.0);
        // The angles are bounded by one full turn either way; a caller may not count on a value
        // between -pi and pi.
        EXPECT_GT(r.Omega0, -2 * kConversionPi);
        EXPECT_LT(r.Omega0, 2 * kConversionPi);
        EXPECT_GT(r.M0, -2 * kConversionPi);
        EXPECT_LT(r.M0, 2 * kConversionPi);
        // GLONASS almanacs do not hold back the GPS almanac refresh.
        EXPECT_EQ(QuevlanProbe::NextAlmRefresh(h.q()), 0.0);
    }
}

TEST(GlonassData, NominalPeriodGivesTheNominalSemiMajorAxis) {
    almanac out;
    const GlonassAlmanacRecord r = Record(0.25f, 0.0f, 3600.0f, kDay);
    EXPECT_TRUE(Quevlan::ConvertGlonassAlmanac(&out, r, static_cast<long>(kReceiverTime)));
    // Mean motion for a period offset of 0. The rounded 2 pi matters: the product below is held to
    // 1e3 in 4e14, and full-precision pi would move it by about 2.6e3.
    const double n = 6.2831853072 / 43200.0;
    EXPECT_NEAR(out.sqrtA, 5158.51, 0.005);
    EXPECT_NEAR(out.sqrtA * out.sqrtA, 26610.0e3, 1.0e3);
    // Kepler's third law, A^3 n^2 = GM, with A^3 written as the sixth power of sqrtA.
    EXPECT_NEAR(std::pow(out.sqrtA, 6) * n * n, 3.9860044e14, 1e3);
    EXPECT_EQ(out.week, 2111);
}

TEST(GlonassData, AlmanacWeekMustLieWithin52WeeksOfTheReceiverTime) {
    struct Case {
        unsigned day;
        bool valid;
    };
    // Days count on from 1 January 2020 past the year's end. Day 540 falls in week 2163, 52 weeks
    // after 2111, and still passes; day 545 falls in week 2164 and is refused. Day 1 lies 25 weeks
    // back.
    for (const Case& c : std::vector<Case>{{kDay, true}, {1, true}, {540, true}, {545, false}, {1000, false}}) {
        almanac out;
        EXPECT_EQ(Quevlan::ConvertGlonassAlmanac(&out, Record(0.25f, -2656.0f, 0.0f, c.day),
                                                 static_cast<long>(kReceiverTime)),
                  c.valid)
            << c.day;

        // The same day goes through the whole packet path, where a refusal must show as no
        // delivery, without an error report.
        QuevlanHarness h;
        QuevlanProbe::ReceiverTime(h.q()) = kReceiverTime;
        sim::GlonassAlmanac a = NominalAlmanac();
        a.dayNumber = static_cast<std::uint16_t>(c.day);
        h.Feed(sim::Packet55hGlonassAlmanac(a));
        EXPECT_EQ(h.alms.size(), c.valid ? 1u : 0u) << c.day;
        EXPECT_TRUE(h.reports().Reports().empty()) << c.day;
        // Holds for accepted and refused days alike: a record taken from the almanac server must
        // be returned on both paths, or it would stay outstanding.
        EXPECT_EQ(h.q().Alm_Server::Outstanding(), 0) << c.day;
    }
}

// The first almanacs of a session arrive before any epoch has dated the
// receiver; they would be placed in 1980.
TEST(GlonassData, AlmanacBeforeTheReceiverTimeIsKnownIsGivenBack) {
    // The receiver time is deliberately left unset here, unlike in the other packet tests.
    QuevlanHarness h;
    h.Feed(sim::Packet55hGlonassAlmanac(NominalAlmanac()));
    EXPECT_EQ(h.alms.size(), 0u);
    EXPECT_EQ(h.q().Alm_Server::Outstanding(), 0);
    // And the GPS almanac refresh is not held back by GLONASS almanacs.
    EXPECT_EQ(QuevlanProbe::NextAlmRefresh(h.q()), 0.0);
}

// With the node crossed at the start of the GPS week (dt = 0) the perigee
// alone decides where tp lands: just above pi a period is added, which keeps
// M0 continuous across pi.
TEST(GlonassData, PerigeeJustAbovePiAddsOnePeriod) {
    const double week_start = mTime(kYear, 180, 0, 0, 0.0).gps_seconds();
    // The zero dt rests on this: day 180 has to begin exactly on a week boundary. The node time of
    // 10800 s then cancels the three hours of Moscow time.
    ASSERT_EQ(std::fmod(week_start, Gps_Time::kSecondsPerWeek), 0.0);
    almanac below, above;
    const float one = 1.0f;
    // The two perigees are the floats next to 1.0 half turn on either side. One period too many or
    // too few would move M0 by 2 pi, far outside the 1e-5 allowed below.
    ASSERT_TRUE(Quevlan::ConvertGlonassAlmanac(&below, Record(std::nextafter(one, 0.0f), 0.0f, 10800.0f, 180),
                                               static_cast<long>(week_start)));
    ASSERT_TRUE(Quevlan::ConvertGlonassAlmanac(&above, Record(std::nextafter(one, 2.0f), 0.0f, 10800.0f, 180),
                                               static_cast<long>(week_start)));
    EXPECT_EQ(below.week, 2112);
    EXPECT_NEAR(below.M0, -kConversionPi, 1e-5);
    EXPECT_NEAR(above.M0, -kConversionPi, 1e-5);
}

// ---- the orbit the almanac stands for ---------------------------------------

struct OrbitCase {
    // Angles are in degrees and times in seconds; the test converts the angles to radians when it
    // fills the simulator's almanac.
    std::uint8_t slot;
    double lambda_deg, t_lambda, e, omega_deg, period, inclination_deg;
};

// Lengths are in metres and vz in metres per second. The suffix model marks the instant the
// conversion assumes for the node, gps the same crossing on true GPS time.
struct OrbitCheck {
    double z_model, z_gps, vz, longitude_error_deg, radius_error, semi_major_axis, inclination_error_deg;
};

// Brings a longitude difference into -180 to 180, so that points on both sides of the date line
// compare as close: -179.5 against 179.0 gives -358.5, which becomes 1.5.
double WrapDegrees(double d) {
    while (d > 180.0) d -= 360.0;
    while (d < -180.0) d += 360.0;
    return d;
}

// Evaluates the converted almanac with the GPS almanac equations where the
// GLONASS almanac puts the ascending node.
OrbitCheck CheckOrbit(const almanac& a, const OrbitCase& c, int leap_seconds) {
    // t_lambda is Moscow time (UTC + 3 h) of day N; the conversion counts it
    // on the GPS scale, GPS time itself runs leap_seconds ahead of UTC.
    const double node_model = mTime(kYear, kDay, 0, 0, 0.0).gps_seconds() + c.t_lambda - 10800.0;
    // For slot 1, t_lambda 3600 gives 3600 - 10800 = -7200 s, 22:00 of the day before; with 18
    // leap seconds this second instant is 22:00:18.
    const double node_gps = node_model + leap_seconds;
    OrbitCheck r{};
    const auto pm = testsupport::AlmanacPosition(a, node_model);
    const auto p = testsupport::AlmanacPosition(a, node_gps);
    const auto v = testsupport::AlmanacInertialVelocity(a, node_gps);
    r.z_model = pm[2];
    r.z_gps = p[2];
    r.vz = v[2];
    // Longitude is compared at the conversion's own node time, since lambda belongs to the
    // crossing itself and the satellite has moved on by the later instant.
    r.longitude_error_deg = WrapDegrees(std::atan2(pm[1], pm[0]) / kDeg - c.lambda_deg);
    r.semi_major_axis = a.sqrtA * a.sqrtA;
    r.radius_error = std::hypot(p[0], p[1], p[2]) - r.semi_major_axis;
    // The cross product of position and velocity is normal to the orbit plane; its angle to the z
    // axis is the inclination.
    const double hx = p[1] * v[2] - p[2] * v[1];
    const double hy = p[2] * v[0] - p[0] * v[2];
    const double hz = p[0] * v[1] - p[1] * v[0];
    r.inclination_error_deg = std::acos(hz / std::hypot(hx, hy, hz)) / kDeg - c.inclination_deg;
    return r;
}

TEST(GlonassData, ConvertedAlmanacCrossesTheNodeWhereTheGlonassAlmanacSays) {
    // One slot in each of the three planes (nodes 120 degrees apart), with
    // node times over the whole day and the small eccentricities of the
    // constellation.
    const std::vector<OrbitCase> cases = {
        {1, 10.0, 3600.0, 0.0012, 200.0, 40544.0, 64.8},
        {4, -95.5, 50000.0, 0.0004, 35.0, 40543.6, 64.8},
        {9, 130.0, 20000.0, 0.0019, 300.0, 40544.2, 64.8},
        {12, 179.0, 86000.0, 0.0008, 90.0, 40544.0, 64.8},
        {17, -110.0, 60000.0, 0.0015, 120.0, 40543.8, 64.8},
        {21, -30.0, 200.0, 0.0001, 355.0, 40544.0, 64.8},
    };
    double worst_z_model = 0, worst_z_gps = 0, worst_lon = 0, worst_radius = 0, worst_incl = 0;
    // Starts above any real axis, so the first case replaces it.
    double min_a = 1e300, max_a = 0;
    for (const OrbitCase& c : cases) {
        QuevlanHarness h;
        QuevlanProbe::ReceiverTime(h.q()) = kReceiverTime;
        sim::GlonassAlmanac g;
        g.slot = c.slot;
        g.dayNumber = kDay;
        g.e = c.e;
        g.omega = c.omega_deg * kDeg;
        g.period = c.period;
        g.lambda = c.lambda_deg * kDeg;
        g.tLambda = c.t_lambda;
        g.inclination = c.inclination_deg * kDeg;
        h.Feed(sim::Packet55hGlonassAlmanac(g));
        ASSERT_EQ(h.alms.size(), 1u) << int{c.slot};
        const OrbitCheck r = CheckOrbit(h.alms[0], c, 18);
        SCOPED_TRACE("slot " + std::to_string(c.slot));
        // At about 3.6 km/s northward, 15 km allows a timing error of roughly four seconds at the
        // node.
        EXPECT_LT(std::fabs(r.z_model), 15.0e3);
        EXPECT_LT(std::fabs(r.z_gps), 80.0e3);  // 18 s of northward motion at 3.6 km/s
        // A clearly positive vz shows the ascending node; a conversion half a turn off would also
        // cross z = 0, but southward.
        EXPECT_GT(r.vz, 3.0e3);
        EXPECT_LT(std::fabs(r.longitude_error_deg), 0.05);
        // On an ellipse the radius differs from A by at most e * A, about 31 km for slot 1; the
        // extra kilometre is slack.
        EXPECT_LT(std::fabs(r.radius_error), c.e * r.semi_major_axis + 1.0e3);
        // The axis scales with the period to the power 2/3: 26610 km * (40544 / 43200)^(2/3) is
        // about 25508 km.
        EXPECT_NEAR(r.semi_major_axis, 25.51e6, 0.02e6);
        // The plane of the instantaneous velocity leans by the node's own
        // drift (about 0.15 m/s against 3.9 km/s): 0.002 degrees.
        EXPECT_LT(std::fabs(r.inclination_error_deg), 0.005);
        worst_z_model = std::max(worst_z_model, std::fabs(r.z_model));
        worst_z_gps = std::max(worst_z_gps, std::fabs(r.z_gps));
        worst_lon = std::max(worst_lon, std::fabs(r.longitude_error_deg));
        worst_radius = std::max(worst_radius, std::fabs(r.radius_error));
        worst_incl = std::max(worst_incl, std::fabs(r.inclination_error_deg));
        min_a = std::min(min_a, r.semi_major_axis);
        max_a = std::max(max_a, r.semi_major_axis);
    }
    // Records the worst cases in the test report, so a shrinking margin can be seen while the
    // limits above still pass. A failed ASSERT in the loop returns before this point.
    RecordProperty("worst_abs_z_at_conversion_time_m", Num(worst_z_model));
    RecordProperty("worst_abs_z_at_gps_time_m", Num(worst_z_gps));
    RecordProperty("worst_longitude_error_deg", Num(worst_lon));
    RecordProperty("worst_radius_minus_A_m", Num(worst_radius));
    RecordProperty("worst_inclination_error_deg", Num(worst_incl));
    RecordProperty("semi_major_axis_range_m", Num(min_a) + " .. " + Num(max_a));
}

// ---- ephemeris -----------------------------------------------------------------

sim::GlonassEphemeris SampleEphemeris() {
    // The values are picked to expose decoding slips: the small fields carry their own offset as
    // value, 0xBEEF and 0x80000001 have the top bit set, and 1/3 has no exact binary form, so
    // narrowing to float shows.
    sim::GlonassEphemeris e;
    e.satellite = 52;
    e.field8 = 0xBEEF;
    e.field10 = 0x80000001u;
    e.dayNumber = kDay;
    e.timeIndex = 1;
    e.addedSeconds = 14;
    e.flags = 0x80;
    e.field19 = 0x01020304u;
    e.field23 = 23;
    e.field24 = 24;
    e.field25 = -25;
    e.field26 = 26;
    e.field27 = 27;
    e.field28 = 28;
    e.position = {-14123456.125, 8456789.5, 19876543.25};
    e.velocity = {1234.5678, -2345.6789, 345.678};
    e.acceleration = {1.8626451492e-06, -9.3132257462e-07, 0.0};
    e.field101 = -1.23e-4;
    e.field109 = 9.1e-13;
    e.field117 = 1.0 / 3.0;
    e.field125 = 3.0e-9;
    e.field133 = -7.5;
    return e;
}

TEST(GlonassData, EphemerisFields) {
    QuevlanHarness h;
    // The half second makes rounding visible: the receipt time expected below is one second above
    // the truncated value.
    QuevlanProbe::ReceiverTime(h.q()) = kReceiverTime + 0.5;
    const sim::GlonassEphemeris e = SampleEphemeris();
    h.Feed(sim::Packet55hGlonassEphemeris(e));
    ASSERT_EQ(h.glo_ephs.size(), 1u);
    const GlonassEph& g = h.glo_ephs[0];
    // The satellite number is passed on as it is, with no offset added as for an almanac slot.
    EXPECT_EQ(g.prn, 52);
    EXPECT_EQ(g.raw8, 0xBEEF);
    EXPECT_EQ(g.raw10, static_cast<int>(0x80000001u));
    EXPECT_EQ(g.day_number, kDay);
    EXPECT_EQ(g.added_seconds, 14);
    EXPECT_EQ(g.flags, 0x80);
    EXPECT_EQ(g.raw19, 0x01020304);
    EXPECT_EQ(g.raw23, 23);
    EXPECT_EQ(g.raw24, 24);
    EXPECT_EQ(g.raw25, -25);
    EXPECT_EQ(g.raw26, 26);
    EXPECT_EQ(g.raw27, 27);
    EXPECT_EQ(g.raw28, 28);
    EXPECT_EQ(g.x, e.position[0]);
    EXPECT_EQ(g.y, e.position[1]);
    EXPECT_EQ(g.z, e.position[2]);
    EXPECT_EQ(g.vx, e.velocity[0]);
    EXPECT_EQ(g.vy, e.velocity[1]);
    EXPECT_EQ(g.vz, e.velocity[2]);
    // Position and velocity must survive as full doubles, whereas the acceleration is compared
    // after narrowing to float. The raw fields below are mixed in the same way: 109 and 117 are
    // narrowed, 101 and 125 are not.
    EXPECT_EQ(g.ax, static_cast<float>(e.acceleration[0]));
    EXPECT_EQ(g.ay, static_cast<float>(e.acceleration[1]));
    EXPECT_EQ(g.az, 0.0f);
    EXPECT_EQ(g.raw101, e.field101);
    EXPECT_EQ(g.raw109, static_cast<float>(e.field109));
    EXPECT_EQ(g.raw117, static_cast<float>(e.field117));
    EXPECT_EQ(g.raw125, e.field125);
    EXPECT_EQ(g.raw133, e.field133);
    // Index 1 is 900 s; with 14 added seconds and three hours taken off for Moscow time this gives
    // -9886. The negative value is kept and not wrapped into the day, so ref_time falls at
    // 21:15:14 of the day before.
    EXPECT_EQ(g.ref_time_of_day, 900 + 14 - 10800);
    const double day_start = mTime(kYear, kDay, 0, 0, 0.0).get_roguetime();
    EXPECT_EQ(g.ref_time, static_cast<int>(day_start) - 9886);
    EXPECT_EQ(g.receipt_time, static_cast<int>(kReceiverTime) + 1);  // rounded
    EXPECT_TRUE(h.reports().Reports().empty());
}

TEST(GlonassData, EphemerisTimeOfDayAndFlagBit) {
    struct Case {
        std::uint8_t index, added, flags;
        int time_of_day;
        bool bit7;
    };
    // The index counts quarter hours: 12 is 10800 s and cancels the Moscow offset exactly, 95 is
    // the last of the day. 7Fh sets all flag bits except bit 7, so a test for any nonzero flag
    // would fail.
    const std::vector<Case> cases = {
        {1, 14, 0x80, -9886, true},
        {0, 0, 0x7F, -10800, false},
        {95, 18, 0xFF, 85500 + 18 - 10800, true},
        {12, 0, 0x00, 0, false},
    };
    for (const Case& c : cases) {
        QuevlanHarness h;
        QuevlanProbe::ReceiverTime(h.q()) = kReceiverTime;
        sim::GlonassEphemeris e = SampleEphemeris();
        e.timeIndex = c.index;
        e.addedSeconds = c.added;
        e.flags = c.flags;
        h.Feed(sim::Packet55hGlonassEphemeris(e));
        ASSERT_EQ(h.glo_ephs.size(), 1u);
        // The braces turn the byte into an int, so a failure prints a number and not a character.
        EXPECT_EQ(h.glo_ephs[0].ref_time_of_day, c.time_of_day) << int{c.index};
        EXPECT_EQ(h.glo_ephs[0].flag_bit7, c.bit7) << int{c.flags};
        EXPECT_EQ(h.glo_ephs[0].flags, c.flags);
    }
}

}  // namespace
