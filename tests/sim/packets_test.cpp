/*
 * Builds packets from filled-in structs, strips the envelope with the independent reader and
 * compares the data at literal offsets. DataOf is the usual path: it validates the frame, checks
 * type and status, and hands back the data that the tests then index. Sizes are often asserted
 * first, since the indexing that follows relies on them. Input fields mostly get distinct values,
 * so that two swapped fields show up as a mismatch. Several tests end by pushing one field past
 * its width and expecting an exception.
 */
#include "sim/packets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "sim/be_reader.h"

namespace {

using sim::Bytes;
using simtest::BeF64;
using simtest::BeI;
using simtest::BeU;
using simtest::Str;
using simtest::Unframe;

// Unframe throws on a malformed packet, which ends the test, while a wrong type or nonzero status
// is recorded as a failure and the data is still returned.
Bytes DataOf(const Bytes& packet, std::uint8_t type) {
    const auto u = Unframe(packet);
    EXPECT_EQ(u.type, type);
    EXPECT_EQ(u.status, 0);
    return u.data;
}

TEST(SimPackets, IdentificationFieldsAtTheirOffsets) {
    sim::Identification id;
    id.serialNumber = "S1234567";
    id.receiverType = "K210XR";
    id.navVersion = "542";
    id.sigVersion = "17";
    id.bootVersion = "100";
    id.antennaSerial = "A7";
    id.antennaType = "3";
    id.channels = "24";
    id.l1Channels = "9";
    id.longSerial = "   1234567";
    const Bytes d = DataOf(sim::Packet07h(id), 0x07);
    ASSERT_EQ(d.size(), 55u);
    // Offset, width and expected text. The fields are contiguous, so an offset is the sum of the
    // widths before it, and the last one ends at 45 + 10 = 55, the full data size. Short text is
    // padded with spaces on the right.
    const std::vector<std::tuple<std::size_t, std::size_t, std::string>> fields = {
        {0, 8, "S1234567"}, {8, 8, "K210XR  "}, {16, 5, "542  "}, {21, 5, "17   "}, {26, 5, "100  "},
        {31, 8, "A7      "}, {39, 2, "3 "}, {41, 2, "24"}, {43, 2, "9 "}, {45, 10, "   1234567"},
    };
    for (const auto& [offset, width, text] : fields) EXPECT_EQ(Str(d, offset, width), text) << offset;

    // Eleven characters do not fit the 8-byte receiver type, and the builder throws instead of
    // truncating.
    id.receiverType = "K210XR-LONG";
    EXPECT_THROW(sim::Packet07h(id), std::length_error);
}

TEST(SimPackets, TimePacketsAsText) {
    // The data is 34 blanks, then 7 characters of seconds and 4 of week, 45 in total.
    const Bytes c = DataOf(sim::Packet0Ch(345600, 799), 0x0C);
    ASSERT_EQ(c.size(), 45u);
    EXPECT_EQ(Str(c, 0, 34), std::string(34, ' '));
    EXPECT_EQ(Str(c, 34, 7), "345600 ");
    EXPECT_EQ(Str(c, 41, 4), "799 ");

    // Seconds are written in their shortest form, without trailing zeros or an exponent: 350000.0
    // becomes "350000" and one padding space.
    const std::vector<std::pair<double, std::string>> seconds = {
        {100.5, "100.5  "}, {350000.0, "350000 "}, {0.25, "0.25   "}};
    for (const auto& [s, text] : seconds) {
        const Bytes t = DataOf(sim::Packet15h(s, 767), 0x15);
        ASSERT_EQ(t.size(), 11u);
        EXPECT_EQ(Str(t, 0, 7), text);
        EXPECT_EQ(Str(t, 7, 4), "767 ");
    }
    EXPECT_THROW(sim::Packet15h(604799.5, 1), std::length_error) << "needs 8 characters";
    // The text variant keeps the caller's own alignment, here leading spaces, which the numeric
    // builder would not produce. A four-digit week leaves no blank after it.
    EXPECT_EQ(Str(DataOf(sim::Packet15hText("  100.5", "1791"), 0x15), 0, 11), "  100.51791");
}

TEST(SimPackets, OptionBitsEachSetOneBit) {
    struct Case {
        std::string name;
        std::function<void(sim::Options&)> set;
        std::size_t offset;
        std::uint8_t mask;
    };
    // Offset and mask name the one bit that may differ from the base packet. The CMR row works the
    // other way round: the base has 0x40 set at offset 42 for "not installed", and turning CMR on
    // clears it, which looks the same in an XOR.
    const std::vector<Case> cases = {
        {"RTCM 2.3", [](sim::Options& o) { o.rtcm23 = true; }, 21, 0x02},
        {"RTCM 3.0", [](sim::Options& o) { o.rtcm30 = true; }, 21, 0x04},
        {"RTCM 2.1", [](sim::Options& o) { o.rtcm21 = true; }, 43, 0x04},
        {"CMR+", [](sim::Options& o) { o.cmrPlus = true; }, 46, 0x04},
        {"RTCM 2.2", [](sim::Options& o) { o.rtcm22 = true; }, 46, 0x40},
        {"second page", [](sim::Options& o) { o.secondPage = true; }, 48, 0x80},
        {"CMR clears the not-installed bit", [](sim::Options& o) { o.cmr = true; }, 42, 0x40},
    };
    sim::Options base;
    base.receiverPort = 3;
    base.receiverId = 45;
    const Bytes b = DataOf(sim::Packet4Bh(base), 0x4B);
    ASSERT_EQ(b.size(), 52u);
    // 0x5B in the first byte marks the second page, so the first page must not start with it.
    EXPECT_NE(b[0], 0x5B);
    EXPECT_EQ(b[6], 3);
    EXPECT_EQ(b[44], 45);
    EXPECT_EQ(b[42], 0x40) << "CMR not installed";
    for (const auto& c : cases) {
        sim::Options o = base;
        c.set(o);
        const Bytes d = DataOf(sim::Packet4Bh(o), 0x4B);
        // Comparing the whole packet, not just the target byte, also catches an option that
        // disturbs a neighbouring bit.
        for (std::size_t i = 0; i < d.size(); ++i) {
            EXPECT_EQ(d[i] ^ b[i], i == c.offset ? c.mask : 0) << c.name << " byte " << i;
        }
    }
    // With 48 data bytes the last offset would be 47, which leaves no room for the second-page
    // byte at offset 48.
    base.length = 48;
    EXPECT_THROW(sim::Packet4Bh(base), std::length_error);

    for (bool single : {false, true}) {
        const Bytes p = DataOf(sim::Packet4BhSecondPage(single), 0x4B);
        EXPECT_EQ(p[0], 0x5B);
        EXPECT_EQ(p[9], single ? 0x08 : 0x00);
    }
}

TEST(SimPackets, PowerStatusLengthAndFields) {
    sim::PowerStatus s;
    s.source = 2;
    s.value = 0x1234;
    s.reading1 = 255;
    s.reading2 = 256;
    s.reading3 = 12000;
    s.temperature = 300;
    const Bytes d = DataOf(sim::Packet41h(s), 0x41);
    // One source byte, then five 16-bit values, 11 bytes in all; for example 12000 is 0x2EE0 and
    // the temperature 300 is 0x012C.
    EXPECT_EQ(d, (Bytes{2, 0x12, 0x34, 0x00, 0xFF, 0x01, 0x00, 0x2E, 0xE0, 0x01, 0x2C}));
    s.trailing = 1;
    EXPECT_EQ(DataOf(sim::Packet41h(s), 0x41).size(), 12u);
    // Trailing is a number of extra bytes, so it goes back to 0 before the fourth reading is
    // tried. That reading then lands directly at offset 11 and makes the size 11 + 2 = 13.
    s.trailing = 0;
    s.reading4 = 0x0102;
    const Bytes d4 = DataOf(sim::Packet41h(s), 0x41);
    ASSERT_EQ(d4.size(), 13u);
    EXPECT_EQ(BeU(d4, 11, 2), 0x0102u);
}

TEST(SimPackets, SatelliteDataLengths) {
    sim::GpsAlmanac alm;
    sim::GpsAlmanac alm7;
    alm7.withClock = true;
    // Name, packet, expected first data byte and expected data size. The clock variant of the
    // almanac changes the first byte from 2 to 7 and adds two doubles, 69 + 16 = 85. The generic
    // builder yields 4 bytes: type, satellite number and the two given.
    const std::vector<std::tuple<std::string, Bytes, std::uint8_t, std::size_t>> cases = {
        {"flags", sim::Packet55hSatelliteFlags(0, {}), 0, 30},
        {"ephemeris", sim::Packet55hEphemeris({}), 1, 176},
        {"almanac", sim::Packet55hAlmanac(alm), 2, 69},
        {"iono/UTC", sim::Packet55hIonoUtc({}), 3, 117},
        {"almanac with clock", sim::Packet55hAlmanac(alm7), 7, 85},
        {"GLONASS almanac", sim::Packet55hGlonassAlmanac({}), 8, 70},
        {"GLONASS ephemeris", sim::Packet55hGlonassEphemeris({}), 9, 141},
        {"any type", sim::Packet55h(12, 3, {1, 2}), 12, 4},
    };
    for (const auto& [name, packet, type, length] : cases) {
        const Bytes d = DataOf(packet, 0x55);
        EXPECT_EQ(d.size(), length) << name;
        EXPECT_EQ(d[0], type) << name;
    }
}

TEST(SimPackets, EphemerisInReceiverUnits) {
    sim::GpsEphemeris e;
    e.prn = 17;
    e.week = 767;
    e.iodc = 0x0123;
    e.iode = 0x45;
    e.tow = 2000;
    e.toc = 7200;
    e.toe = 7300;
    e.tgd = -1.0e-8;
    e.af0 = 1.5e-4;
    e.crs = 12.5;
    // Angles go in as radians and come out divided by kGpsPi, so this one is read back as 0.5. The
    // semi-major axis goes in as A and comes out as its square root.
    e.m0 = 0.5 * sim::kGpsPi;
    e.omega0 = -sim::kGpsPi;
    e.a = 5153.7 * 5153.7;
    e.idot = 1.0e-10;
    e.uraIndex = 9;
    e.health = 63;
    const Bytes d = DataOf(sim::Packet55hEphemeris(e), 0x55);
    EXPECT_EQ(d[1], 17);
    EXPECT_EQ(BeU(d, 2, 2), 767u);
    EXPECT_EQ(BeU(d, 4, 2), 0x0123u);
    EXPECT_EQ(d[7], 0x45);
    EXPECT_EQ(BeU(d, 8, 4), 2000u);
    EXPECT_EQ(BeU(d, 12, 4), 7200u);
    EXPECT_EQ(BeU(d, 16, 4), 7300u);
    EXPECT_EQ(BeF64(d, 20), -1.0e-8);
    EXPECT_EQ(BeF64(d, 44), 1.5e-4);
    EXPECT_EQ(BeF64(d, 52), 12.5);
    // Values that were divided or rooted on the way are compared with a few units of rounding
    // tolerance, while values passed through unchanged must match exactly.
    EXPECT_DOUBLE_EQ(BeF64(d, 68), 0.5);
    EXPECT_DOUBLE_EQ(BeF64(d, 100), 5153.7);
    EXPECT_DOUBLE_EQ(BeF64(d, 116), -1.0);
    EXPECT_DOUBLE_EQ(BeF64(d, 164) * 3.1415926535898, 1.0e-10);
    // URA index and health share one word: 9 << 11 is 18432 and 63 << 4 is 1008, together 19440.
    EXPECT_EQ(BeU(d, 172, 4), (9u << 11) | (63u << 4));

    // 63 fills bits 4 to 9 of that word; 64 would need a further bit, so it is refused.
    e.health = 64;
    EXPECT_THROW(sim::Packet55hEphemeris(e), std::out_of_range);
}

TEST(SimPackets, AlmanacAndIonoUtcFields) {
    sim::GpsAlmanac a;
    a.prn = 33;
    a.withClock = true;
    a.decodeTime = 123456;
    a.week = 1500;
    a.toa = 61440;
    // Unlike the ephemeris, the almanac struct already holds the square root, so the builder must
    // not take it again.
    a.sqrtA = 5153.6;
    a.inclination = 0.3 * sim::kGpsPi;
    a.health = 7;
    a.af0 = 2.0e-5;
    a.af1 = -1.0e-12;
    const Bytes d = DataOf(sim::Packet55hAlmanac(a), 0x55);
    EXPECT_EQ(d[1], 33);
    EXPECT_EQ(BeU(d, 2, 4), 123456u);
    EXPECT_EQ(BeU(d, 6, 2), 1500u);
    EXPECT_EQ(BeU(d, 8, 4), 61440u);
    EXPECT_EQ(BeF64(d, 12), 5153.6) << "square root of A as is";
    EXPECT_DOUBLE_EQ(BeF64(d, 28), 0.3);
    EXPECT_EQ(d[68], 7);
    // The two clock doubles follow the health byte at 68, so they start at the unaligned offsets
    // 69 and 77.
    EXPECT_EQ(BeF64(d, 69), 2.0e-5);
    EXPECT_EQ(BeF64(d, 77), -1.0e-12);

    sim::IonoUtc iu;
    iu.alpha = {1.0, 2.0, 3.0, 4.0};
    iu.beta = {5.0, 6.0, 7.0, 8.0};
    iu.a0 = -9.0e-9;
    iu.tot = 405504.0;
    iu.leapSeconds = 18.0;
    iu.leapSecondsAfter = 19.0;
    iu.wnt = 1628;
    iu.wnLsf = 1499;
    iu.dn = 7;
    const Bytes u = DataOf(sim::Packet55hIonoUtc(iu), 0x55);
    // The four alpha values occupy offsets 2 to 33 and the four beta values 34 to 65; checking the
    // first and last of each group fixes both position and order.
    EXPECT_EQ(BeF64(u, 2), 1.0);
    EXPECT_EQ(BeF64(u, 26), 4.0);
    EXPECT_EQ(BeF64(u, 34), 5.0);
    EXPECT_EQ(BeF64(u, 58), 8.0);
    EXPECT_EQ(BeF64(u, 66), -9.0e-9);
    EXPECT_EQ(BeF64(u, 82), 405504.0);
    EXPECT_EQ(BeF64(u, 90), 18.0);
    EXPECT_EQ(BeF64(u, 98), 19.0);
    // Week numbers have one byte here and are reduced instead of refused: 1628 - 6 * 256 = 92 and
    // 1499 - 5 * 256 = 219.
    EXPECT_EQ(u[114], 92) << "1628 modulo 256";
    EXPECT_EQ(u[115], 219) << "1499 modulo 256";
    EXPECT_EQ(u[116], 7);
}

TEST(SimPackets, GlonassFieldsAtTheirOffsets) {
    sim::GlonassAlmanac a;
    a.slot = 1;
    a.dayNumber = 366;
    a.e = 0.001;
    a.omega = 2.0;
    a.period = 43200.0;
    a.field29 = 9.0;
    a.lambda = -1.0;
    a.tLambda = 3600.0;
    a.inclination = 1.1;
    a.tau = 1.0e-5;
    a.health = 5;
    const Bytes d = DataOf(sim::Packet55hGlonassAlmanac(a), 0x55);
    EXPECT_EQ(d[1], 1);
    EXPECT_EQ(BeU(d, 2, 2), 366u);
    // The eight doubles run without gaps from offset 5 to 68. Angles are written as given here,
    // with no division by pi as in the GPS packets.
    const std::vector<std::pair<std::size_t, double>> doubles = {
        {5, 0.001}, {13, 2.0}, {21, 43200.0}, {29, 9.0}, {37, -1.0}, {45, 3600.0}, {53, 1.1}, {61, 1.0e-5}};
    for (const auto& [offset, v] : doubles) EXPECT_EQ(BeF64(d, offset), v) << offset;
    EXPECT_EQ(d[69], 5);

    sim::GlonassEphemeris e;
    e.satellite = 4;
    e.field8 = 0xBEEF;
    e.field10 = 0x01020304;
    e.dayNumber = 200;
    e.timeIndex = 1;
    e.addedSeconds = 14;
    e.flags = 0x80;
    e.field19 = 0x0A0B0C0D;
    e.field25 = -2;
    e.position = {1.0, 2.0, 3.0};
    e.velocity = {4.0, 5.0, 6.0};
    e.acceleration = {7.0, 8.0, 9.0};
    e.field133 = 10.0;
    const Bytes g = DataOf(sim::Packet55hGlonassEphemeris(e), 0x55);
    EXPECT_EQ(g[1], 4);
    EXPECT_EQ(BeU(g, 8, 2), 0xBEEFu);
    EXPECT_EQ(BeU(g, 10, 4), 0x01020304u);
    EXPECT_EQ(BeU(g, 14, 2), 200u);
    EXPECT_EQ(g[16], 1);
    EXPECT_EQ(g[17], 14);
    EXPECT_EQ(g[18], 0x80);
    EXPECT_EQ(BeU(g, 19, 4), 0x0A0B0C0Du);
    EXPECT_EQ(BeI(g, 25, 1), -2);
    // The vectors are interleaved by axis: position, velocity and acceleration for x, then y, then
    // z. One axis takes 24 bytes, so the y position is at 29 + 24 = 53.
    const std::vector<std::pair<std::size_t, double>> axes = {
        {29, 1.0}, {37, 4.0}, {45, 7.0}, {53, 2.0}, {61, 5.0}, {69, 8.0}, {77, 3.0}, {85, 6.0}, {93, 9.0},
        {133, 10.0}};
    for (const auto& [offset, v] : axes) EXPECT_EQ(BeF64(g, offset), v) << offset;
}

TEST(SimPackets, PositionRecordInOnePage) {
    sim::PositionFix f;
    f.latitudeDeg = 45.0;
    f.longitudeDeg = -90.0;
    f.height = 412.5;
    f.clockError = 1.0e-6;
    f.clockDrift = -2.0e-9;
    // This is 500 ms more than a week, and it must be written as it is, not wrapped to the start
    // of the next week.
    f.timeMs = 604'800'500;
    const Bytes r = sim::EncodePositionRecord(f);
    ASSERT_EQ(r.size(), 76u);
    // Latitude and longitude go from degrees to half-turns: 45 / 180 = 0.25 and -90 / 180 = -0.5,
    // both exact in binary.
    EXPECT_EQ(BeF64(r, 0), 0.25);
    EXPECT_EQ(BeF64(r, 8), -0.5);
    EXPECT_EQ(BeF64(r, 16), 412.5);
    EXPECT_EQ(BeF64(r, 24), 1.0e-6);
    EXPECT_EQ(BeF64(r, 32), -2.0e-9);
    EXPECT_EQ(Bytes(r.begin() + 40, r.begin() + 72), Bytes(32, 0));
    EXPECT_EQ(BeU(r, 72, 4), 604'800'500u);

    const auto pages = sim::PositionPackets(f, 3);
    ASSERT_EQ(pages.size(), 1u);
    const Bytes d = DataOf(pages[0], 0x57);
    // The page header holds record type 1, page 1 of 1, the reply number passed in and record
    // flags 0.
    EXPECT_EQ(Bytes(d.begin(), d.begin() + 4), (Bytes{1, 0x11, 3, 0}));
    EXPECT_EQ(Bytes(d.begin() + 4, d.end()), r);
}

TEST(SimPackets, WaasAndMetRecords) {
    std::array<std::uint8_t, sim::kWaasMessageBytes> msg{};
    // Consecutive values starting at 0xC0 make a shifted or reordered message visible.
    for (std::size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<std::uint8_t>(0xC0 + i);
    const auto waas = sim::WaasPackets(msg);
    ASSERT_EQ(waas.size(), 1u);
    const Bytes w = DataOf(waas[0], 0x57);
    ASSERT_EQ(w.size(), 39u);
    EXPECT_EQ(w[0], 4);
    EXPECT_EQ(Bytes(w.begin() + 4, w.end()), Bytes(msg.begin(), msg.end()));

    const Bytes met = sim::EncodeMetRecord("ABCDEF");
    // Four zero bytes come before the text, which is why 296 characters below make a 300-byte
    // record.
    EXPECT_EQ(met, (Bytes{0, 0, 0, 0, 'A', 'B', 'C', 'D', 'E', 'F'}));
    const auto long_met = sim::MetPackets(std::string(296, 'x'), 8);
    ASSERT_EQ(long_met.size(), 2u) << "a 300-byte record takes two pages";
    const Bytes first = DataOf(long_met[0], 0x57);
    EXPECT_EQ(first[0], 3);
    EXPECT_EQ(first[1], 0x12);
    // The first page takes 244 record bytes, leaving 56 for the second, plus its 4-byte page
    // header.
    EXPECT_EQ(DataOf(long_met[1], 0x57).size(), 4u + 300 - 244);
}

}  // namespace
