// Position, WAAS and met records of raw data packets, and the geodetic to
// Earth-centred conversion.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#if QUEVLAN_HAVE_GEOGRAPHICLIB
#include <GeographicLib/Geocentric.hpp>
#endif

#include "sim/packets.h"
#include "sim/paging.h"
#include "support/quevlan_harness.h"
#include "time/gps_time.h"

namespace {

// A measured value for the test report.
[[maybe_unused]] std::string Num(double v) {
    // "%.6g" needs at most 13 characters for a finite double, as in -1.23457e-308, so 32 are
    // ample.
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

using Bytes = std::vector<unsigned char>;
using testsupport::QuevlanHarness;

// A position record without a week asks with a single 14h packet, not with the pair that
// kTimeRequest in observation_records.h holds.
const Bytes kTimeRequestOnce = {0x02, 0x00, 0x14, 0x00, 0x14, 0x03};

// At latitude 45 and height 0 the distance from the axis is N cos(lat) = 6388838.3 * 0.70710678 =
// 4517590.88 m. The z value is smaller by the factor 1 - e^2, about 0.9933056, which gives
// 4487348.41 m.
TEST(Records, GeodeticToCartesianWorkedExamples) {
    double x, y, z;
    GeodeticToCartesian(45.0, 0.0, 0.0, &x, &y, &z);
    EXPECT_NEAR(x, 4517590.88, 0.005);
    EXPECT_EQ(y, 0.0);
    EXPECT_NEAR(z, 4487348.41, 0.005);

    GeodeticToCartesian(45.0, -90.0, 0.0, &x, &y, &z);
    // The cosine of 90 degrees is about 6e-17 in floating point and not 0, which leaves x at some
    // 3e-10 m, so a tolerance is needed here. The sine of 0 is exactly 0, which is why y above is
    // compared for equality.
    EXPECT_NEAR(x, 0.0, 1e-6);
    EXPECT_NEAR(y, -4517590.88, 0.005);

    // The second quadrant: the signs of x and y are checked apart from the length, because a
    // conversion that mixes up quadrants can still have the right distance from the axis.
    GeodeticToCartesian(45.0, 135.0, 0.0, &x, &y, &z);
    EXPECT_GT(y, 0.0);
    EXPECT_LT(x, 0.0);
    EXPECT_NEAR(std::hypot(x, y), 4517590.88, 0.005);

    // Longitudes beyond 180 degrees are west of Greenwich.
    GeodeticToCartesian(45.0, 270.0, 0.0, &x, &y, &z);
    EXPECT_NEAR(y, -4517590.88, 0.005);
}

#if QUEVLAN_HAVE_GEOGRAPHICLIB
TEST(Records, GeodeticToCartesianAgreesWithGeographicLib) {
    const GeographicLib::Geocentric& wgs84 = GeographicLib::Geocentric::WGS84();
    // The grid takes in the poles, the equator, the date line and points 0.001 degrees beside
    // them, where a division by a small cosine or a wrong sign would show first.
    std::vector<double> latitudes = {-90.0, -89.999, -60.0, -45.0, -12.345, -0.001, 0.0, 0.001,
                                     30.0,  45.0,    55.7,  75.0,  89.999,  90.0};
    std::vector<double> longitudes = {-180.0, -179.999, -135.0, -90.0, -45.0, -0.001, 0.0,   0.001, 12.5,
                                      45.0,   90.0,     135.0,  150.0, 179.0, 179.999, 180.0};
    std::vector<double> heights = {-1000.0, -30.0, 0.0, 55.0, 2500.0, 8848.0, 20200.0e3};
    double worst = 0.0, worst_lat = 0, worst_lon = 0, worst_h = 0;
    for (double lat : latitudes) {
        for (double lon : longitudes) {
            for (double h : heights) {
                double x, y, z, X, Y, Z;
                GeodeticToCartesian(lat, lon, h, &x, &y, &z);
                wgs84.Forward(lat, lon, h, X, Y, Z);
                const double d = std::hypot(x - X, y - Y, z - Z);
                // The limit is 1 mm, held even at a height of 20,200 km.
                EXPECT_LT(d, 1.0e-3) << lat << " " << lon << " " << h;
                if (d > worst) {
                    worst = d;
                    worst_lat = lat;
                    worst_lon = lon;
                    worst_h = h;
                }
            }
        }
    }
    // The largest difference goes into the test report even when the test passes, so that a loss
    // of accuracy below the limit can be noticed.
    RecordProperty("worst_difference_m", Num(worst));
    RecordProperty("worst_at", Num(worst_lat) + " " + Num(worst_lon) + " " +
                                   Num(worst_h));
}
#else
// It has the same name as the real comparison, so a build without the library lists the test as
// skipped instead of silently lacking it.
TEST(Records, GeodeticToCartesianAgreesWithGeographicLib) {
    GTEST_SKIP() << "GeographicLib not installed (scripts/install-deps installs it)";
}
#endif

// The time is 345600 s, four full days, plus 250 ms. A quarter of a second is exact in binary, so
// it adds no rounding of its own to the comparison of times.
sim::PositionFix Fix() {
    sim::PositionFix f;
    f.latitudeDeg = 45.0;
    f.longitudeDeg = 0.0;
    f.height = 0.0;
    f.clockError = 1.25e-4;
    f.clockDrift = -3.5e-9;
    f.timeMs = 345600250;
    return f;
}

TEST(Records, PositionRecord) {
    QuevlanHarness h;
    // The record holds only the time within the week. The week must therefore be set before the
    // packet is fed, or no position comes out.
    h.SetWeek(2111);
    h.Feed(sim::PositionPackets(Fix(), 3));
    ASSERT_EQ(h.positions.size(), 1u);
    const Position& p = h.positions[0];
    EXPECT_EQ(p.Get_Solution(), Position::SINGLE_POINT);
    double x, y, z;
    ASSERT_TRUE(p.Read_WGS(x, y, z));
    EXPECT_NEAR(x, 4517590.88, 0.005);
    EXPECT_EQ(y, 0.0);
    EXPECT_NEAR(z, 4487348.41, 0.005);
    double v;
    ASSERT_TRUE(p.Read_Clock_Err(v));
    EXPECT_EQ(v, 1.25e-4);
    ASSERT_TRUE(p.Read_Clock_Drift(v));
    EXPECT_EQ(v, -3.5e-9);
    char point[9] = {};
    ASSERT_TRUE(p.Read_Point_Number(point));
    EXPECT_STREQ(point, "000");
    ASSERT_TRUE(p.Read_Time(v));
    // 2111 * 604800 + 345600.25 = 1,277,078,400.25 s.
    EXPECT_DOUBLE_EQ(v, 2111 * Gps_Time::kSecondsPerWeek + 345600.25);
    EXPECT_TRUE(h.Commands().empty());
    EXPECT_TRUE(h.reports().Reports().empty());
}

TEST(Records, PositionTimeWrapsIntoTheWeek) {
    struct Case {
        std::uint32_t ms;
        double seconds;
    };
    // 604800500 ms is one week and 500 ms: the full week is taken off and the rest, 0.5 s, stays
    // in week 2111 instead of moving on to 2112. 604799999 ms is the last value that needs no
    // wrap.
    for (const Case& c : std::vector<Case>{{604800500u, 0.5}, {0u, 0.0}, {604799999u, 604799.999}}) {
        QuevlanHarness h;
        h.SetWeek(2111);
        sim::PositionFix f = Fix();
        f.timeMs = c.ms;
        h.Feed(sim::PositionPackets(f));
        ASSERT_EQ(h.positions.size(), 1u) << c.ms;
        double t;
        ASSERT_TRUE(h.positions[0].Read_Time(t));
        // Doubles near 1.28e9 are about 2.4e-7 apart, so 604799.999 s cannot come back exactly
        // after the weeks are added and subtracted; 1e-6 allows for that.
        EXPECT_NEAR(t - 2111 * Gps_Time::kSecondsPerWeek, c.seconds, 1e-6) << c.ms;
    }
}

TEST(Records, PositionWithoutWeekAsksForTheTime) {
    QuevlanHarness h;
    // Week 399 counts as no known week. The position is dropped and reported, its record goes
    // back, and one time request is sent so that later positions can be dated.
    h.SetWeek(399);
    h.Feed(sim::PositionPackets(Fix()));
    EXPECT_EQ(h.positions.size(), 0u);
    EXPECT_EQ(h.Commands(), kTimeRequestOnce);
    EXPECT_EQ(h.reports().Count(55, 1), 1);
    EXPECT_EQ(h.q().Pos_Server::Outstanding(), 0);
}

TEST(Records, PositionAtTheOriginIsNoFix) {
    QuevlanHarness h;
    h.SetWeek(2111);
    // Latitude, longitude and height keep their defaults. The clock error and the time are set to
    // show that values in other fields do not turn the record into a fix.
    sim::PositionFix f;
    f.clockError = 1.0;  // only latitude, longitude and height count
    f.timeMs = 1000;
    h.Feed(sim::PositionPackets(f));
    EXPECT_EQ(h.positions.size(), 0u);
    // The week is known here, so there is no reason to ask for the time.
    EXPECT_TRUE(h.Commands().empty());
    // A following record is decoded.
    h.Feed(sim::PositionPackets(Fix()));
    EXPECT_EQ(h.positions.size(), 1u);
}

// A record cut short is read as far as it goes; the fields it lacks are 0.
TEST(Records, ShortPositionRecord) {
    QuevlanHarness h;
    h.SetWeek(2111);
    // The first 24 bytes are three doubles of 8 bytes each; the clock error, the clock drift and
    // the time that follow are cut off.
    const Bytes full = sim::EncodePositionRecord(Fix());
    // Latitude, longitude and height, and nothing after them.
    h.Feed(sim::PageRecord(sim::kRecordPosition, 1, 0, Bytes(full.begin(), full.begin() + 24)));
    ASSERT_EQ(h.positions.size(), 1u);
    double x, y, z;
    ASSERT_TRUE(h.positions[0].Read_WGS(x, y, z));
    EXPECT_NEAR(x, 4517590.88, 0.005);
    double v;
    ASSERT_TRUE(h.positions[0].Read_Clock_Err(v));
    EXPECT_EQ(v, 0.0);
    ASSERT_TRUE(h.positions[0].Read_Clock_Drift(v));
    EXPECT_EQ(v, 0.0);
    ASSERT_TRUE(h.positions[0].Read_Time(v));
    EXPECT_EQ(v, 2111 * Gps_Time::kSecondsPerWeek);  // millisecond field missing: start of the week
    // The position is delivered although the record is short, and the missing part is reported
    // once.
    EXPECT_EQ(h.reports().Count(48, 2), 1);
}

// Records of every length up to two pages with random contents: nothing is
// read beyond the record or the packet, every record lent out comes back.
TEST(Records, AnyLengthAndContentStaysInsideTheRecord) {
    std::mt19937 rng(57);
    std::uniform_int_distribution<int> byte(0, 255);
    QuevlanHarness h;
    h.SetWeek(2111);
    // The range crosses the 244-byte page, so records of one page and records joined from two are
    // both covered. The reply number is the length cut to one byte and changes from each length to
    // the next.
    for (std::size_t n = 0; n <= 300; ++n) {
        Bytes record(n);
        for (auto& b : record) b = static_cast<unsigned char>(byte(rng));
        h.Feed(sim::PageRecord(sim::kRecordPosition, static_cast<std::uint8_t>(n), 0, record));
        h.Feed(sim::PageRecord(sim::kRecordMet, static_cast<std::uint8_t>(n), 0, record));
        // A WAAS record is sent as one packet here: 255 data bytes less the 4 header bytes leave
        // at most 251.
        if (n <= 251) h.Feed(sim::RawDataPacket(sim::kRecordWaas, 0x11, 0, 0, record));
    }
    // Each length from 0 to 251 gives a WAAS record, the empty one included, since missing bytes
    // are filled with zeros.
    EXPECT_EQ(h.waas.size(), 252u);
    // A lower bound and not an exact count, because a record without latitude, longitude and
    // height reads as 0, 0, 0 and is no fix.
    EXPECT_GT(h.positions.size(), 250u);
    EXPECT_EQ(h.q().Pos_Server::Outstanding() + h.q().Met_Server::Outstanding() +
                  h.q().WAAS_Server::Outstanding(),
              0);
}

TEST(Records, WaasRecordPassesWhateverTheWeek) {
    std::array<std::uint8_t, sim::kWaasMessageBytes> message{};
    // Steps of 7 modulo 256 make all 35 bytes different, so a shifted or swapped byte shows. From
    // k = 25 on the sum passes 255 and wraps: 83 + 175 = 258 becomes 2.
    for (std::size_t k = 0; k < message.size(); ++k) message[k] = static_cast<std::uint8_t>(0x53 + 7 * k);
    // Week 0 stands for a receiver whose week is not known yet. Unlike position and met records,
    // the message is passed on without one.
    for (unsigned short week : {std::uint16_t{0}, std::uint16_t{2111}}) {
        QuevlanHarness h;
        h.SetWeek(week);
        h.Feed(sim::WaasPackets(message, 4));
        ASSERT_EQ(h.waas.size(), 1u) << week;
        EXPECT_EQ(Bytes(h.waas[0].data, h.waas[0].data + 35), Bytes(message.begin(), message.end()));
        EXPECT_TRUE(h.reports().Reports().empty());
    }
}

TEST(Records, ShortWaasRecordIsFilledWithZeros) {
    QuevlanHarness h;
    const Bytes part = {0x53, 0x11, 0x22, 0x33, 0x44};
    h.Feed(sim::RawDataPacket(sim::kRecordWaas, 0x11, 2, 0, part));
    ASSERT_EQ(h.waas.size(), 1u);
    // Five bytes arrive and the other 30 must read as 0, not as leftovers of an earlier use of the
    // record.
    Bytes expected(35, 0);
    std::copy(part.begin(), part.end(), expected.begin());
    EXPECT_EQ(Bytes(h.waas[0].data, h.waas[0].data + 35), expected);
    EXPECT_EQ(h.reports().Count(48, 2), 1);
}

TEST(Records, MetRecordText) {
    struct Case {
        std::size_t record_bytes;
        std::size_t text_length;
    };
    // Four bytes come before the text, so 10 bytes hold 6 characters and 4 bytes hold none. 258
    // bytes just fill the limit of 254 characters; 300 bytes hold 296, of which the last 42 are
    // cut off.
    for (const Case& c : std::vector<Case>{{10, 6}, {4, 0}, {258, 254}, {300, 254}}) {
        QuevlanHarness h;
        h.SetWeek(2111);
        std::string text;
        // Written as k + 4 < record_bytes because a subtraction in the unsigned type would wrap
        // for a record shorter than 4 bytes.
        for (std::size_t k = 0; k + 4 < c.record_bytes; ++k) text.push_back(static_cast<char>('A' + k % 26));
        h.Feed(sim::MetPackets(text, 5));
        ASSERT_EQ(h.mets.size(), 1u) << c.record_bytes;
        const Met_Data& m = h.mets[0];
        EXPECT_EQ(std::string(m.text), text.substr(0, c.text_length)) << c.record_bytes;
        EXPECT_EQ(m.kind, -1);
        // The week comes from the decoder's state, not from the text sent.
        EXPECT_EQ(m.week, 2111);
    }
}

// Unlike a position without a week, a met record is dropped without a time request and without a
// report.
TEST(Records, MetRecordWithoutWeekIsDropped) {
    QuevlanHarness h;
    h.SetWeek(399);
    h.Feed(sim::MetPackets("$WIMDA,30.1,I,1.019,B,*3C", 5));
    EXPECT_EQ(h.mets.size(), 0u);
    EXPECT_TRUE(h.Commands().empty());
    EXPECT_TRUE(h.reports().Reports().empty());
}

}  // namespace
