// Satellite data (55h): GPS ephemerides, almanacs, ionosphere and UTC, the
// week learnt from ephemerides; checked against a real broadcast file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sim/frame.h"
#include "sim/packets.h"
#include "sim/paging.h"
#include "support/broadcast_orbit.h"
#include "support/quevlan_harness.h"
#include "support/rinex_nav_reader.h"
#include "support/shared_data.h"
#include "time/gps_time.h"

namespace {

// A measured value for the test report.
[[maybe_unused]] std::string Num(double v) {
    // Six significant digits with sign and exponent need far fewer than 32 characters for any
    // double.
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

using Bytes = std::vector<unsigned char>;
using testsupport::QuevlanHarness;

// One six-byte command sent twice in a row; a test that expects a third one appends the first six
// bytes again.
const Bytes kTimeRequestTwice = {0x02, 0x00, 0x14, 0x00, 0x14, 0x03, 0x02, 0x00, 0x14, 0x00, 0x14, 0x03};

// The same packet with only its first data_bytes data bytes.
Bytes Truncated(const Bytes& frame, std::size_t data_bytes) {
    // The packet type is at index 2 and the data starts at index 4. Framing the shortened data
    // anew gives a valid packet, so the decoder sees short data and not a damaged frame.
    // data_bytes must not exceed DataBytes(frame), or the range would run past the data.
    return sim::Frame(frame[2], Bytes(frame.begin() + 4, frame.begin() + 4 + static_cast<long>(data_bytes)));
}

// Four bytes stand before the data and two after it. The frame must be whole: with fewer than six
// bytes the unsigned subtraction would wrap around.
std::size_t DataBytes(const Bytes& frame) { return frame.size() - 6; }

// A complete ephemeris that tests change field by field. Related fields have different values,
// such as toc 352800 and toe 352816, so that swapped ones are noticed.
sim::GpsEphemeris SampleEphemeris() {
    sim::GpsEphemeris e;
    e.prn = 7;
    e.week = 1500;
    e.iodc = 0x2AB;
    e.iode = 0xAB;
    e.tow = 345600;
    e.toc = 352800;
    e.toe = 352816;
    e.tgd = -1.1641532182693e-08;
    e.af2 = 1.0e-19;
    e.af1 = -3.0e-12;
    e.af0 = 2.5e-4;
    e.crs = -39.6875;
    e.deltaN = 4.3e-09;
    e.m0 = 0.634;
    e.cuc = -2.18e-06;
    e.e = 0.01000394;
    e.cus = 1.94e-06;
    // The packet carries the semi-major axis itself, not its square root: 5153.7 squared is
    // 26'560'623.69 m.
    e.a = 5153.7 * 5153.7;
    e.cic = -1.5e-07;
    e.omega0 = 2.5728;
    e.cis = 1.36e-07;
    e.i0 = 0.98065;
    e.crc = 353.97;
    e.omega = 0.79417;
    e.omegaDot = -8.38e-09;
    e.idot = -5.7e-11;
    e.uraIndex = 9;
    e.health = 0x2D;
    e.otherFlags = 0x8000000Fu | 0x400u;  // bits outside both fields
    return e;
}

// Fields sent in the unit they are stored in must come back bit for bit. The angular ones are
// converted on the way and are compared with the tolerance of a few last digits that
// EXPECT_DOUBLE_EQ allows.
TEST(SatelliteData, EphemerisFieldsAndUnits) {
    QuevlanHarness h;
    const sim::GpsEphemeris e = SampleEphemeris();
    h.Feed(sim::Packet55hEphemeris(e));
    ASSERT_EQ(h.ephs.size(), 1u);
    const KeplerData& k = h.ephs[0];
    EXPECT_EQ(k.prn, 7);
    EXPECT_EQ(k.week, 1500);
    EXPECT_EQ(k.IODC, 0x2AB);
    EXPECT_EQ(k.IODE, 0xAB);
    EXPECT_EQ(k.TOW, 345600.0);
    EXPECT_EQ(k.toc, 352800.0);
    EXPECT_EQ(k.toe, 352816.0);
    EXPECT_EQ(k.TGD, e.tgd);
    EXPECT_EQ(k.af2, e.af2);
    EXPECT_EQ(k.af1, e.af1);
    EXPECT_EQ(k.af0, e.af0);
    EXPECT_EQ(k.Crs, e.crs);
    EXPECT_EQ(k.Crc, e.crc);
    EXPECT_EQ(k.e, e.e);
    // Sent in semicircles, stored in radians.
    EXPECT_DOUBLE_EQ(k.DeltaN, e.deltaN);
    EXPECT_DOUBLE_EQ(k.M0, e.m0);
    EXPECT_DOUBLE_EQ(k.Cuc, e.cuc);
    EXPECT_DOUBLE_EQ(k.Cus, e.cus);
    EXPECT_DOUBLE_EQ(k.Cic, e.cic);
    EXPECT_DOUBLE_EQ(k.Omega0, e.omega0);
    EXPECT_DOUBLE_EQ(k.Cis, e.cis);
    EXPECT_DOUBLE_EQ(k.i0, e.i0);
    EXPECT_DOUBLE_EQ(k.omega, e.omega);
    EXPECT_DOUBLE_EQ(k.OmegaDot, e.omegaDot);
    EXPECT_DOUBLE_EQ(k.IDOT, e.idot);
    EXPECT_NEAR(k.A, 26560623.69, 0.005);
    // Accuracy index and health are picked out of one flags word; the extra bits set in the sample
    // must not leak into either.
    EXPECT_EQ(k.ura, 9);
    EXPECT_EQ(k.health, 0x2D);
    EXPECT_TRUE(h.reports().Reports().empty());
}

TEST(SatelliteData, EphemerisWeekIsCompletedBelow768) {
    struct Case {
        std::uint16_t sent;
        int stored;
    };
    // A week below 768 gets 1024 added, so 767 becomes 1791 and 0 becomes 1024. From 768 on it is
    // stored as sent.
    for (const Case& c : std::vector<Case>{{767, 1791}, {768, 768}, {0, 1024}, {2111, 2111}}) {
        QuevlanHarness h;
        sim::GpsEphemeris e = SampleEphemeris();
        e.week = c.sent;
        h.Feed(sim::Packet55hEphemeris(e));
        ASSERT_EQ(h.ephs.size(), 1u) << c.sent;
        EXPECT_EQ(h.ephs[0].week, c.stored) << c.sent;
    }
}

// Ephemerides and almanacs without clock terms are accepted for satellites 1 to 32 only. The
// almanac form with clock terms is not checked this way, and 0 and 33 pass.
TEST(SatelliteData, SatelliteNumberRangeForEphemerisAndShortAlmanac) {
    struct Case {
        const char* name;
        Bytes packet;
        bool sent;
    };
    auto alm = [](std::uint8_t prn, bool clock) {
        sim::GpsAlmanac a;
        a.prn = prn;
        a.withClock = clock;
        return sim::Packet55hAlmanac(a);
    };
    auto eph = [](std::uint8_t prn) {
        sim::GpsEphemeris e = SampleEphemeris();
        e.prn = prn;
        return sim::Packet55hEphemeris(e);
    };
    const std::vector<Case> cases = {
        {"ephemeris 0", eph(0), false},       {"ephemeris 1", eph(1), true},
        {"ephemeris 32", eph(32), true},      {"ephemeris 33", eph(33), false},
        {"almanac 0", alm(0, false), false},  {"almanac 32", alm(32, false), true},
        {"almanac 33", alm(33, false), false}, {"almanac with clock 33", alm(33, true), true},
        {"almanac with clock 0", alm(0, true), true},
    };
    for (const Case& c : cases) {
        QuevlanHarness h;
        h.Feed(c.packet);
        // A packet that follows is decoded: the refusal resynchronises.
        h.Feed(eph(5));
        // Counts the tested record and ephemeris 5 together: two if the first was accepted, one if
        // it was refused but the next packet still got through.
        const std::size_t records = h.ephs.size() + h.alms.size();
        EXPECT_EQ(records, c.sent ? 2u : 1u) << c.name;
        EXPECT_EQ(h.reports().Count(48, 3), c.sent ? 0 : 1) << c.name;
        if (!c.sent) {
            EXPECT_TRUE(h.reports().Contains("out of range")) << c.name;
        }
    }
}

TEST(SatelliteData, AlmanacWithAndWithoutClockTerms) {
    for (bool clock : {false, true}) {
        QuevlanHarness h;
        // A known receiver time is needed for the refresh time checked at the end.
        QuevlanProbe::ReceiverTime(h.q()) = 1500 * Gps_Time::kSecondsPerWeek + 1000.0;
        sim::GpsAlmanac a;
        a.prn = 12;
        a.withClock = clock;
        // The almanac brings its own time stamp, which becomes the receipt time unchanged; the
        // ionosphere and UTC records take theirs from the receiver time instead.
        a.decodeTime = 907200123;
        a.week = 476;
        a.toa = 405504;
        a.sqrtA = 5153.61;
        a.e = 0.0123;
        a.inclination = 0.9613;
        a.omegaDot = -8.1e-9;
        a.omega0 = -1.234;
        a.omega = 2.5;
        a.m0 = -0.75;
        a.health = 0x3F;
        a.af0 = 1.9e-4;
        a.af1 = 3.6e-12;
        h.Feed(sim::Packet55hAlmanac(a));
        ASSERT_EQ(h.alms.size(), 1u) << clock;
        const almanac& r = h.alms[0];
        EXPECT_EQ(r.prn, 12);
        EXPECT_EQ(r.health, 0x3F);
        EXPECT_EQ(r.week, 476);  // not completed
        EXPECT_EQ(r.toa, 405504);
        EXPECT_EQ(r.receipt_time, 907200123);
        EXPECT_EQ(r.sqrtA, 5153.61);
        EXPECT_EQ(r.e, 0.0123);
        EXPECT_DOUBLE_EQ(r.i, 0.9613);
        EXPECT_DOUBLE_EQ(r.OmegaDot, -8.1e-9);
        EXPECT_DOUBLE_EQ(r.Omega0, -1.234);
        EXPECT_DOUBLE_EQ(r.omega, 2.5);
        EXPECT_DOUBLE_EQ(r.M0, -0.75);
        // The clock terms are set in the sample in both rounds, but without withClock the record
        // must hold zeros and not values left from elsewhere.
        EXPECT_EQ(r.af0, clock ? 1.9e-4 : 0.0);
        EXPECT_EQ(r.af1, clock ? 3.6e-12 : 0.0);
        // Decoding an almanac moves the next refresh to two hours after the current receiver time.
        EXPECT_EQ(QuevlanProbe::NextAlmRefresh(h.q()), 1500 * Gps_Time::kSecondsPerWeek + 1000.0 + 7200.0);
    }
}

// The leap seconds are sent as floating-point numbers; 17.9 is chosen to show that the fraction is
// cut off and not rounded to 18.
sim::IonoUtc SampleIonoUtc() {
    sim::IonoUtc iu;
    iu.alpha = {4.6566e-09, 1.4901e-08, -5.9605e-08, -1.1921e-07};
    iu.beta = {8.1920e+04, 9.8304e+04, -6.5536e+04, -5.2429e+05};
    iu.a0 = 9.3132257462e-10;
    iu.a1 = 2.664535259e-15;
    iu.tot = 589824.0;
    iu.leapSeconds = 17.9;  // truncated
    iu.leapSecondsAfter = 18.0;
    iu.wnt = 1499;
    iu.wnLsf = 1501;
    iu.dn = 7;
    return iu;
}

TEST(SatelliteData, IonosphereAndUtc) {
    QuevlanHarness h;
    // Without a week these records are withheld and the time is requested, as
    // IonosphereAndUtcWithoutWeekAskForTheTime shows.
    h.SetWeek(1500);
    QuevlanProbe::ReceiverTime(h.q()) = 1500 * Gps_Time::kSecondsPerWeek + 100000.75;
    h.Feed(sim::Packet55hIonoUtc(SampleIonoUtc()));
    ASSERT_EQ(h.ionos.size(), 1u);
    ASSERT_EQ(h.utcs.size(), 1u);
    const IONOT& i = h.ionos[0];
    const sim::IonoUtc iu = SampleIonoUtc();
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(i.alpha[k], iu.alpha[static_cast<std::size_t>(k)]);
        EXPECT_EQ(i.beta[k], iu.beta[static_cast<std::size_t>(k)]);
    }
    // The receiver time ends in .75 s and the receipt time is a whole number: 907'200'000 +
    // 100'000 = 907'300'000, with the fraction dropped.
    const int receipt = static_cast<int>(1500 * Gps_Time::kSecondsPerWeek + 100000.0);
    EXPECT_EQ(i.receipt_time, receipt);
    const UTCT& u = h.utcs[0];
    EXPECT_EQ(u.A0, iu.a0);
    EXPECT_EQ(u.A1, iu.a1);
    EXPECT_EQ(u.tot, 589824.0);
    EXPECT_EQ(u.dtLS, 17);
    EXPECT_EQ(u.dtLSF, 18);
    EXPECT_EQ(u.WNt, 1499);
    EXPECT_EQ(u.WN_LSF, 1501);
    EXPECT_EQ(u.DN, 7);
    EXPECT_EQ(u.receipt_time, receipt);
    // The decoder took note of the leap seconds on the way.
    EXPECT_EQ(h.q().Current_Leap_Seconds(), 17);
    EXPECT_EQ(h.q().Announced_Leap_Seconds(), 18);
    // With the week known there is no reason to ask the receiver for the time.
    EXPECT_TRUE(h.Commands().empty());
}

// Leap-second fields that no navigation message can carry do not reach the
// leap-second watch; the ionosphere record is sent all the same.
TEST(SatelliteData, UtcWithImpossibleLeapSecondsIsDropped) {
    struct Case {
        double now, after;
        bool sent;
    };
    // Both values must fit a signed byte once the fraction is cut off: -127.5 gives -127 and 127.5
    // gives 127, while 128 is refused. The huge values could not be converted to an int at all, so
    // the range has to be checked before the conversion.
    const std::vector<Case> cases = {
        {18, 18, true}, {-127.5, 127.5, true}, {128, 18, false}, {18, -1e300, false}, {3e9, 18, false}};
    for (const Case& c : cases) {
        QuevlanHarness h;
        h.SetWeek(2111);
        sim::IonoUtc iu = SampleIonoUtc();
        iu.leapSeconds = c.now;
        iu.leapSecondsAfter = c.after;
        h.Feed(sim::Packet55hIonoUtc(iu));
        EXPECT_EQ(h.ionos.size(), 1u) << c.now;
        EXPECT_EQ(h.utcs.size(), c.sent ? 1u : 0u) << c.now << " " << c.after;
        EXPECT_EQ(h.reports().Count(48, 3), c.sent ? 0 : 1) << c.now;
        // The refused UTC record must have gone back to its server.
        EXPECT_EQ(h.q().UTC_Server::Outstanding(), 0);
    }
}

// Neither record is passed on without a week. The packet leads to two time requests but to only
// one report.
TEST(SatelliteData, IonosphereAndUtcWithoutWeekAskForTheTime) {
    QuevlanHarness h;
    h.Feed(sim::Packet55hIonoUtc(SampleIonoUtc()));
    EXPECT_EQ(h.ionos.size(), 0u);
    EXPECT_EQ(h.utcs.size(), 0u);
    EXPECT_EQ(h.Commands(), kTimeRequestTwice);
    EXPECT_EQ(h.reports().Count(55, 1), 1);
}

// Completes a week of which only the low eight bits were sent, choosing the full week closest to
// the one given.
TEST(SatelliteData, CompleteWeek8) {
    struct Case {
        int v, week, expected;
    };
    // The difference between v and the low eight bits of the week is brought into -127 to 127 by
    // adding or taking off 256. Week 1500 has low bits 220, so 93 gives -127 and 1373, while 92
    // gives -128, which turns into +128 and 1628. Week 1290 has 10, so 138 gives +128, which turns
    // into -128 and 1162.
    const std::vector<Case> cases = {
        {220, 1500, 1500}, {219, 1500, 1499}, {221, 1500, 1501}, {93, 1500, 1373},
        {92, 1500, 1628},  {200, 1290, 1224}, {10, 1290, 1290},  {137, 1290, 1417},
        {138, 1290, 1162}, {0, 2111, 2048},   {255, 2048, 2047},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Quevlan::CompleteWeek8(c.v, c.week), c.expected) << c.v << " " << c.week;
}

// Some known data types are passed over in silence, unknown type numbers are reported, and a
// packet without even a type byte does nothing.
TEST(SatelliteData, DataTypesWithoutRecords) {
    struct Case {
        const char* name;
        Bytes packet;
        int reports;
    };
    const std::vector<Case> cases = {
        {"satellite flags", sim::Packet55hSatelliteFlags(0, {0xFFFFFFFF, 1, 2, 3, 4, 5, 6}), 0},
        {"type 4", sim::Packet55h(4, 1, Bytes(40, 0x11)), 0},
        {"type 5", sim::Packet55h(5, 1, Bytes(40, 0x11)), 0},
        {"type 6", sim::Packet55h(6, 1, Bytes(40, 0x11)), 0},
        {"type 10", sim::Packet55h(10, 1, Bytes(180, 0x11)), 1},
        {"type 255", sim::Packet55h(255, 0, {}), 1},
        {"no data at all", sim::Frame(0x55, {}), 0},
    };
    for (const Case& c : cases) {
        QuevlanHarness h;
        h.SetWeek(1500);
        h.Feed(c.packet);
        EXPECT_EQ(h.ephs.size() + h.alms.size() + h.ionos.size() + h.utcs.size() + h.glo_ephs.size(), 0u)
            << c.name;
        EXPECT_EQ(static_cast<int>(h.reports().Reports().size()), c.reports) << c.name;
        if (c.reports) {
            EXPECT_TRUE(h.reports().Contains("out of range in 55h-Message")) << c.name;
        }
        EXPECT_TRUE(h.Commands().empty()) << c.name;
    }
}

// A packet that ends before its data type's layout is read no further than
// it goes and makes no record; no record stays lent out.
TEST(SatelliteData, ShortPacketsMakeNoRecord) {
    sim::GpsAlmanac alm7;
    alm7.withClock = true;
    sim::GlonassAlmanac glo_alm;
    sim::GlonassEphemeris glo_eph;
    struct Case {
        const char* name;
        Bytes full;
    };
    const std::vector<Case> cases = {
        {"ephemeris", sim::Packet55hEphemeris(SampleEphemeris())},
        {"almanac", sim::Packet55hAlmanac(sim::GpsAlmanac{})},
        {"almanac with clock", sim::Packet55hAlmanac(alm7)},
        {"ionosphere and UTC", sim::Packet55hIonoUtc(SampleIonoUtc())},
        {"GLONASS almanac", sim::Packet55hGlonassAlmanac(glo_alm)},
        {"GLONASS ephemeris", sim::Packet55hGlonassEphemeris(glo_eph)},
    };
    for (const Case& c : cases) {
        const std::size_t need = DataBytes(c.full);
        // Both ends of the range: one byte missing, and only two bytes left.
        for (std::size_t n : {need - 1, std::size_t{2}}) {
            QuevlanHarness h;
            h.SetWeek(2111);
            // Week and receiver time are set so that a missing record can only come from the short
            // packet and not from an unknown time.
            QuevlanProbe::ReceiverTime(h.q()) = 2111 * Gps_Time::kSecondsPerWeek;
            h.Feed(Truncated(c.full, n));
            EXPECT_EQ(h.ephs.size() + h.alms.size() + h.ionos.size() + h.utcs.size() + h.glo_ephs.size(), 0u)
                << c.name << " " << n;
            EXPECT_EQ(h.reports().Count(48, 3), 1) << c.name << " " << n;
            // Each server counts the records it has lent out. The sum must be back at zero, or a
            // path that gives up early has kept its record.
            EXPECT_EQ(h.q().Eph_Server::Outstanding() + h.q().Alm_Server::Outstanding() +
                          h.q().Glo_Eph_Server::Outstanding() + h.q().IONO_Server::Outstanding() +
                          h.q().UTC_Server::Outstanding(),
                      0)
                << c.name;
        }
        // The whole packet is decoded.
        QuevlanHarness h;
        h.SetWeek(2111);
        QuevlanProbe::ReceiverTime(h.q()) = 2111 * Gps_Time::kSecondsPerWeek;
        h.Feed(c.full);
        EXPECT_GE(h.ephs.size() + h.alms.size() + h.ionos.size() + h.glo_ephs.size(), 1u) << c.name;
        EXPECT_TRUE(h.reports().Reports().empty()) << c.name;
    }
}

// Packets of every data type and every length, filled with random bytes:
// whatever they hold, nothing is read beyond their data (the sanitizer
// builds check that) and every record lent out comes back.
TEST(SatelliteData, AnyLengthAndContentStaysInsideThePacket) {
    // The fixed seed keeps the run repeatable, so a failure can be reproduced.
    std::mt19937 rng(55);
    std::uniform_int_distribution<int> byte(0, 255);
    // A single harness takes all 2816 packets, so damage left by one of them can show up in a
    // later one.
    QuevlanHarness h;
    h.SetWeek(2111);
    QuevlanProbe::ReceiverTime(h.q()) = 2111 * Gps_Time::kSecondsPerWeek + 1000.0;
    QuevlanProbe::LastEpochSecond(h.q()) = 1000.0;
    for (int type = 0; type <= 10; ++type) {
        for (int n = 0; n <= 255; ++n) {
            Bytes data(static_cast<std::size_t>(n));
            for (auto& b : data) b = static_cast<unsigned char>(byte(rng));
            if (n > 0) data[0] = static_cast<unsigned char>(type);
            // Types 1 and 2 get a satellite number from 1 to 32, for example 32 at n = 31 and 1 at
            // n = 32. A random byte would mostly be refused for its number, and the decoding
            // behind that check would rarely run.
            if (n > 1 && (type == 1 || type == 2)) data[1] = static_cast<unsigned char>(1 + n % 32);
            h.Feed(sim::Frame(0x55, data));
        }
    }
    // Guards the test itself: if every packet were refused, the check on lent records would prove
    // little.
    EXPECT_GT(h.ephs.size() + h.alms.size() + h.utcs.size() + h.glo_ephs.size(), 0u);
    EXPECT_EQ(h.q().Eph_Server::Outstanding() + h.q().Alm_Server::Outstanding() +
                  h.q().Glo_Eph_Server::Outstanding() + h.q().IONO_Server::Outstanding() +
                  h.q().UTC_Server::Outstanding(),
              0);
    // The stream is still in step.
    const std::size_t before = h.ephs.size();
    // A well-formed ephemeris after the random ones must be decoded as usual, with its own IODC.
    h.Feed(sim::Packet55hEphemeris(SampleEphemeris()));
    ASSERT_EQ(h.ephs.size(), before + 1);
    EXPECT_EQ(h.ephs.back().IODC, 0x2AB);
}

// The week learnt from six agreeing ephemerides.
TEST(SatelliteData, WeekIsLearntFromSixAgreeingEphemerides) {
    struct Case {
        const char* name;
        std::uint32_t tow;
        double last_epoch_second;
        int learnt;
    };
    // The week comes from the ephemeris and is moved by one if its time of week and the last epoch
    // are more than 300000 s apart. An ephemeris at 500000 s with an epoch at 1000 s means that
    // the epoch is already in the next week, 1501. The other way round gives 1499. A gap of
    // exactly 300000 s leaves 1500.
    const std::vector<Case> cases = {
        {"same part of the week", 2000, 1000.0, 1500},
        {"ephemeris late in the week", 500000, 1000.0, 1501},
        {"ephemeris early in the week", 1000, 500000.0, 1499},
        {"just within 300000 s", 301000, 1000.0, 1500},
    };
    for (const Case& c : cases) {
        QuevlanHarness h;
        Quevlan& q = h.q();
        QuevlanProbe::LastEpochSecond(q) = c.last_epoch_second;
        // While no week is known, the next time request is kept in seconds of the week; learning
        // the week has to convert it.
        QuevlanProbe::NextTimeRequest(q) = c.last_epoch_second + 3600.0;
        sim::GpsEphemeris e = SampleEphemeris();
        e.tow = c.tow;
        for (int k = 1; k <= 6; ++k) {
            e.prn = static_cast<std::uint8_t>(k);
            h.Feed(sim::Packet55hEphemeris(e));
            if (k < 6) {
                EXPECT_EQ(QuevlanProbe::GpsWeek(q).load(), 0) << c.name << " after " << k;
                EXPECT_EQ(QuevlanProbe::WeekHint(q), 0) << c.name;
                // The last known week is static and shared by all decoders. Each case must start
                // with it at 0, although the case before has learnt one.
                EXPECT_EQ(Quevlan::LastKnownWeek(), 0) << c.name;
            }
        }
        EXPECT_EQ(QuevlanProbe::GpsWeek(q).load(), c.learnt) << c.name;
        EXPECT_EQ(QuevlanProbe::WeekHint(q), c.learnt) << c.name;
        EXPECT_EQ(Quevlan::LastKnownWeek(), c.learnt) << c.name;
        // The time request scheduled in seconds of week becomes a full time.
        EXPECT_EQ(QuevlanProbe::NextTimeRequest(q), c.learnt * Gps_Time::kSecondsPerWeek + c.last_epoch_second + 3600.0)
            << c.name;
        EXPECT_EQ(h.ephs.size(), 6u) << c.name;
    }
}

TEST(SatelliteData, WeekIsNotLearntWithoutEpochsOrAgreement) {
    {
        // No epoch completed yet.
        QuevlanHarness h;
        // Eight ephemerides exceed the six needed, but without an epoch there is no time of week
        // to compare them with, so none of them counts.
        for (int k = 0; k < 8; ++k) h.Feed(sim::Packet55hEphemeris(SampleEphemeris()));
        EXPECT_EQ(QuevlanProbe::GpsWeek(h.q()).load(), 0);
    }
    {
        // A disagreeing vote starts the count again.
        QuevlanHarness h;
        QuevlanProbe::LastEpochSecond(h.q()) = 1000.0;
        sim::GpsEphemeris e = SampleEphemeris();
        e.tow = 2000;
        // Five votes for 1500, one for 1499, then five more for 1500. Ten votes agree in all, but
        // never six in a row. The loop leaves e.week at 1500, so the next packet is the sixth.
        for (int week : {1500, 1500, 1500, 1500, 1500, 1499, 1500, 1500, 1500, 1500, 1500}) {
            e.week = static_cast<std::uint16_t>(week);
            h.Feed(sim::Packet55hEphemeris(e));
        }
        EXPECT_EQ(QuevlanProbe::GpsWeek(h.q()).load(), 0);
        h.Feed(sim::Packet55hEphemeris(e));
        EXPECT_EQ(QuevlanProbe::GpsWeek(h.q()).load(), 1500);
    }
}

// A week already known to another decoder is taken over at once, without waiting for six
// ephemerides.
TEST(SatelliteData, SharedWeekIsTakenByTheFirstEphemeris) {
    QuevlanHarness h;
    Quevlan& q = h.q();
    Quevlan::SetLastKnownWeek(2111);
    QuevlanProbe::LastEpochSecond(q) = 1000.0;
    QuevlanProbe::NextTimeRequest(q) = 4600.0;
    h.Feed(sim::Packet55hEphemeris(SampleEphemeris()));
    // The shared week wins over the 1500 in the ephemeris, and the pending time request is
    // converted with it.
    EXPECT_EQ(QuevlanProbe::GpsWeek(q).load(), 2111);
    EXPECT_EQ(QuevlanProbe::NextTimeRequest(q), 2111 * Gps_Time::kSecondsPerWeek + 4600.0);
    EXPECT_EQ(QuevlanProbe::WeekHint(q), 0);  // not learnt yet
}

// A week in use can be replaced, but only by the same six agreeing ephemerides that set it. All of
// them come from one satellite here, so they need not be from different ones.
TEST(SatelliteData, LaterWeekAfterALearntOneIsLearntAnew) {
    QuevlanHarness h;
    Quevlan& q = h.q();
    QuevlanProbe::LastEpochSecond(q) = 1000.0;
    sim::GpsEphemeris e = SampleEphemeris();
    e.tow = 2000;
    for (int k = 0; k < 6; ++k) h.Feed(sim::Packet55hEphemeris(e));
    ASSERT_EQ(QuevlanProbe::GpsWeek(q).load(), 1500);
    e.week = 1501;
    for (int k = 0; k < 5; ++k) h.Feed(sim::Packet55hEphemeris(e));
    EXPECT_EQ(QuevlanProbe::GpsWeek(q).load(), 1500);
    h.Feed(sim::Packet55hEphemeris(e));
    EXPECT_EQ(QuevlanProbe::GpsWeek(q).load(), 1501);
    EXPECT_EQ(QuevlanProbe::WeekHint(q), 1501);
}

// A 55h packet between the pages of a raw data record leaves the record to
// be completed.
TEST(SatelliteData, PacketBetweenRecordPagesKeepsTheRecord) {
    // A position record long enough for two pages.
    sim::PositionFix fix;
    fix.latitudeDeg = 55.7;
    fix.longitudeDeg = 12.5;
    fix.height = 40.0;
    Bytes record = sim::EncodePositionRecord(fix);
    // The filler only makes the record long enough to be split over two pages.
    record.resize(300, 0xEE);
    const auto pages = sim::PageRecord(sim::kRecordPosition, 9, 0, record);
    ASSERT_EQ(pages.size(), 2u);
    {
        // With the week known, all three kinds of record come out and nothing is reported.
        QuevlanHarness h;
        h.SetWeek(2111);
        h.Feed(pages[0]);
        h.Feed(sim::Packet55hEphemeris(SampleEphemeris()));
        h.Feed(sim::Packet55hIonoUtc(SampleIonoUtc()));
        h.Feed(pages[1]);
        EXPECT_EQ(h.ephs.size(), 1u);
        EXPECT_EQ(h.utcs.size(), 1u);
        EXPECT_EQ(h.positions.size(), 1u);
        EXPECT_TRUE(h.reports().Reports().empty());
    }
    {
        // Without a week the UTC packet asks for the time, and the completed
        // position (withheld for the same reason) asks once more.
        QuevlanHarness h;
        h.Feed(pages[0]);
        h.Feed(sim::Packet55hIonoUtc(SampleIonoUtc()));
        h.Feed(pages[1]);
        // Two requests from the UTC packet and one from the position make three, 18 bytes in all.
        Bytes expected = kTimeRequestTwice;
        expected.insert(expected.end(), kTimeRequestTwice.begin(), kTimeRequestTwice.begin() + 6);
        EXPECT_EQ(h.Commands(), expected);
        EXPECT_EQ(h.reports().Count(55, 1), 2);
    }
}

// ---- real broadcast ephemerides --------------------------------------------

sim::GpsEphemeris FromRinex(const testsupport::RinexGpsEphemeris& r) {
    sim::GpsEphemeris e;
    e.prn = static_cast<std::uint8_t>(r.prn);
    e.week = static_cast<std::uint16_t>(r.week);
    e.iodc = static_cast<std::uint16_t>(r.iodc);
    e.iode = static_cast<std::uint8_t>(r.iode);
    e.tow = static_cast<std::uint32_t>(std::lround(r.transmissionTime));
    e.toc = static_cast<std::uint32_t>(std::lround(r.TocSecondsOfWeek()));
    e.toe = static_cast<std::uint32_t>(std::lround(r.toe));
    e.tgd = r.tgd;
    e.af2 = r.af2;
    e.af1 = r.af1;
    e.af0 = r.af0;
    e.crs = r.crs;
    e.deltaN = r.deltaN;
    e.m0 = r.m0;
    e.cuc = r.cuc;
    e.e = r.e;
    e.cus = r.cus;
    e.a = r.sqrtA * r.sqrtA;
    e.cic = r.cic;
    e.omega0 = r.omega0;
    e.cis = r.cis;
    e.i0 = r.i0;
    e.crc = r.crc;
    e.omega = r.omega;
    e.omegaDot = r.omegaDot;
    e.idot = r.idot;
    // The file gives the accuracy in metres, the packet carries an index.
    e.uraIndex = testsupport::UraIndexFromMetres(r.accuracy);
    e.health = static_cast<unsigned>(r.health);
    return e;
}

// Orbit elements taken straight from the file, without passing through packet or decoder, as the
// reference for the decoded ones.
testsupport::BroadcastElements FileElements(const testsupport::RinexGpsEphemeris& r) {
    testsupport::BroadcastElements el;
    el.toe = r.toe;
    el.A = r.sqrtA * r.sqrtA;
    el.e = r.e;
    el.i0 = r.i0;
    el.Omega0 = r.omega0;
    el.omega = r.omega;
    el.M0 = r.m0;
    el.DeltaN = r.deltaN;
    el.OmegaDot = r.omegaDot;
    el.IDOT = r.idot;
    el.Cuc = r.cuc;
    el.Cus = r.cus;
    el.Cic = r.cic;
    el.Cis = r.cis;
    el.Crc = r.crc;
    el.Crs = r.crs;
    return el;
}

TEST(SatelliteData, RealBroadcastEphemeridesSurviveTheRoundTrip) {
    QV_REQUIRE_SHARED(path, "rinex/ESBC00DNK_R_20201770000_01D_GRS_MN.rnx");
    testsupport::RinexNavFile nav;
    std::string error;
    ASSERT_TRUE(testsupport::ReadRinexNav(path, nav, error)) << error;
    // The exact count ensures that the reader has not skipped entries, which would quietly weaken
    // the test.
    ASSERT_EQ(nav.gps.size(), 257u);

    QuevlanHarness h;
    for (const auto& r : nav.gps) {
        // Every value the packet carries as an integer is one in the file.
        ASSERT_EQ(std::lround(r.transmissionTime), r.transmissionTime) << r.prn;
        ASSERT_EQ(std::lround(r.toe), r.toe) << r.prn;
        ASSERT_GE(r.transmissionTime, 0.0) << r.prn;
        h.Feed(sim::Packet55hEphemeris(FromRinex(r)));
    }
    // With one record per packet in the order fed, h.ephs[n] belongs to nav.gps[n] in the loop
    // below.
    ASSERT_EQ(h.ephs.size(), nav.gps.size());
    EXPECT_TRUE(h.reports().Reports().empty());

    double worst = 0.0;
    for (std::size_t n = 0; n < nav.gps.size(); ++n) {
        const auto& r = nav.gps[n];
        const KeplerData& k = h.ephs[n];
        SCOPED_TRACE("G" + std::to_string(r.prn) + " toe " + std::to_string(r.toe));
        EXPECT_EQ(k.prn, r.prn);
        EXPECT_EQ(k.week, static_cast<int>(r.week));
        EXPECT_EQ(k.toe, r.toe);
        EXPECT_EQ(k.toc, r.TocSecondsOfWeek());
        EXPECT_EQ(k.TOW, r.transmissionTime);
        EXPECT_EQ(k.IODC, static_cast<int>(r.iodc));
        EXPECT_EQ(k.IODE, static_cast<int>(r.iode));
        EXPECT_EQ(k.health, static_cast<int>(r.health));
        EXPECT_EQ(k.ura, static_cast<int>(testsupport::UraIndexFromMetres(r.accuracy)));
        EXPECT_EQ(k.af0, r.af0);
        EXPECT_EQ(k.af1, r.af1);
        EXPECT_EQ(k.af2, r.af2);
        EXPECT_EQ(k.TGD, r.tgd);
        EXPECT_EQ(k.Crs, r.crs);
        EXPECT_EQ(k.Crc, r.crc);
        EXPECT_EQ(k.e, r.e);
        EXPECT_EQ(k.A, r.sqrtA * r.sqrtA);
        // From here on the values were converted to semicircles and back, so the last digits may
        // differ.
        EXPECT_DOUBLE_EQ(k.DeltaN, r.deltaN);
        EXPECT_DOUBLE_EQ(k.M0, r.m0);
        EXPECT_DOUBLE_EQ(k.Cuc, r.cuc);
        EXPECT_DOUBLE_EQ(k.Cus, r.cus);
        EXPECT_DOUBLE_EQ(k.Cic, r.cic);
        EXPECT_DOUBLE_EQ(k.Cis, r.cis);
        EXPECT_DOUBLE_EQ(k.Omega0, r.omega0);
        EXPECT_DOUBLE_EQ(k.i0, r.i0);
        EXPECT_DOUBLE_EQ(k.omega, r.omega);
        EXPECT_DOUBLE_EQ(k.OmegaDot, r.omegaDot);
        EXPECT_DOUBLE_EQ(k.IDOT, r.idot);

        // Comparing positions shows whether those small differences matter to a user of the orbit,
        // and catches an element in the wrong place or unit.
        const auto decoded = testsupport::FromKepler(k);
        const auto file = FileElements(r);
        for (double dt : {-7200.0, -1800.0, 0.0, 900.0, 7200.0}) {
            // Keeps the time inside the week. Adding a week first avoids a negative remainder: toe
            // 0 with dt -7200 gives 597600.
            const double t = std::fmod(r.toe + dt + Gps_Time::kSecondsPerWeek, Gps_Time::kSecondsPerWeek);
            const auto a = testsupport::EphemerisPosition(decoded, t);
            const auto b = testsupport::EphemerisPosition(file, t);
            const double d = std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
            const double radius = std::hypot(b[0], b[1], b[2]);
            // Without this check, two equally wrong positions, such as both at the origin, would
            // agree perfectly.
            ASSERT_GT(radius, 25.0e6);  // a GPS orbit, not a degenerate value
            ASSERT_LT(radius, 28.5e6);
            // One millimetre is the most that the conversion of the angles may cost, up to two
            // hours on either side of toe.
            EXPECT_LT(d, 1.0e-3) << "dt " << dt;
            worst = std::max(worst, d);
        }
    }
    // Records the largest difference with the test result, so a slow loss of accuracy can be seen
    // while the test still passes.
    RecordProperty("worst_position_difference_m", Num(worst));
}

}  // namespace
