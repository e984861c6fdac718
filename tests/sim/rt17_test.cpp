/*
 * Encodes measurement epochs from satellite structs and checks the record in both of its layouts,
 * concise and expanded. Flag bytes decide which blocks follow a satellite header, so sizes are
 * tested across flag combinations before the offsets of individual fields. The flags themselves
 * can come from logical members or from raw overrides, and both routes are covered. The last tests
 * cover the paging of the record, a declared satellite count that differs from the real one, and
 * values too large for their field.
 */
#include "sim/rt17.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/be_reader.h"

namespace {

using sim::Bytes;
using sim::Rt17Epoch;
using sim::Rt17Satellite;
using simtest::BeF32;
using simtest::BeF64;
using simtest::BeI;
using simtest::BeU;

// A satellite with both blocks. The numbers are exact in binary, in single precision too where a
// float is written, and the SNRs are multiples of 0.25, so the tests can compare for equality. The
// L1 and valid flags are left at their defaults, which are on.
Rt17Satellite Dual(std::uint8_t prn) {
    Rt17Satellite s;
    s.prn = prn;
    s.l2Present = true;
    s.elevation = -5;
    s.azimuth = 300;
    s.l1 = {45.0, 21'000'123.25, -1'234'567.5, -2500.5};
    s.l2 = {38.5, 987'654.125, 1.75};
    s.extension = {9, 3, 4, 0, -1947.25};
    return s;
}

TEST(SimRt17, BlockSizesFollowLayoutAndFlags) {
    struct Case {
        std::string name;
        bool concise;
        bool extension;
        std::function<void(Rt17Satellite&)> edit;
        std::size_t blockBytes;
    };
    // Sizes are written as sums of satellite header, L1, L2 and extension. Concise: 6, 21, 13 and
    // 3 bytes; expanded: 8, 40, 24 and 12. The raw-flag rows show that the flag bytes, not the
    // logical members, decide what is written: 0x10 has neither the L1 bit 0x40 nor the L2 bit
    // 0x01, so just the header remains.
    const std::vector<Case> cases = {
        {"concise L1", true, false, [](Rt17Satellite& s) { s.l2Present = false; }, 6 + 21},
        {"concise L1 L2", true, false, [](Rt17Satellite&) {}, 6 + 21 + 13},
        {"concise L1 L2 ext", true, true, [](Rt17Satellite&) {}, 6 + 21 + 13 + 3},
        {"concise L2 only", true, false, [](Rt17Satellite& s) { s.l1Present = false; }, 6 + 13},
        {"concise ignores flags 3", true, false, [](Rt17Satellite& s) { s.blocksPresent = false; }, 6 + 21 + 13},
        {"expanded L1", false, false, [](Rt17Satellite& s) { s.l2Present = false; }, 8 + 40},
        {"expanded L1 L2 ext", false, true, [](Rt17Satellite&) {}, 8 + 40 + 24 + 12},
        {"expanded blocks absent", false, false, [](Rt17Satellite& s) { s.blocksPresent = false; }, 8},
        {"expanded blocks absent, ext", false, true, [](Rt17Satellite& s) { s.blocksPresent = false; }, 8 + 12},
        {"raw flags announce nothing", false, false, [](Rt17Satellite& s) { s.flags1 = 0x10; }, 8},
        {"raw flags 3 hides blocks", false, false, [](Rt17Satellite& s) { s.flags3 = 0xFE; }, 8},
    };
    for (const auto& c : cases) {
        Rt17Epoch e;
        e.concise = c.concise;
        e.extension = c.extension;
        e.satellites = {Dual(5), Dual(6)};
        for (auto& s : e.satellites) c.edit(s);
        // The epoch header is 17 bytes. With both blocks and the extension, a concise record of
        // two satellites is 17 + 2 * 43 = 103 bytes.
        EXPECT_EQ(sim::EncodeRT17(e).size(), 17 + 2 * c.blockBytes) << c.name;
    }
}

TEST(SimRt17, ConciseFieldsAtTheirOffsets) {
    Rt17Epoch e;
    e.receiveTimeMs = 345'600'000.0;
    e.clockOffsetMs = -0.125;
    e.concise = true;
    e.extension = true;
    e.satellites = {Dual(17)};
    const Bytes r = sim::EncodeRT17(e);
    ASSERT_EQ(r.size(), 17u + 43u);
    EXPECT_EQ(BeF64(r, 0), 345'600'000.0);
    EXPECT_EQ(BeF64(r, 8), -0.125);
    EXPECT_EQ(r[16], 1);
    EXPECT_EQ(r[17], 17);
    // 0x40 + 0x20 + 0x10 + 0x01.
    EXPECT_EQ(r[18], 0x71);  // L1 present, L1 phase valid, L2 range valid, L2 present
    EXPECT_EQ(r[19], 0x00);
    EXPECT_EQ(BeI(r, 20, 1), -5);
    EXPECT_EQ(BeU(r, 21, 2), 300u);
    EXPECT_EQ(r[23], 180) << "SNR 45 in units of 0.25";
    EXPECT_EQ(BeF64(r, 24), 21'000'123.25);
    EXPECT_EQ(BeF64(r, 32), -1'234'567.5);
    EXPECT_EQ(BeF32(r, 40), -2500.5f);
    EXPECT_EQ(r[44], 154) << "SNR 38.5 in units of 0.25";
    EXPECT_EQ(BeF64(r, 45), 987'654.125);
    EXPECT_EQ(BeF32(r, 53), 1.75f);
    // The concise extension stops after these three bytes; the reserved byte and the double exist
    // only in the expanded layout.
    EXPECT_EQ(r[57], 9);
    EXPECT_EQ(r[58], 3);
    EXPECT_EQ(r[59], 4);
}

TEST(SimRt17, ExpandedFieldsAtTheirOffsets) {
    Rt17Epoch e;
    e.concise = false;
    e.extension = true;
    e.satellites = {Dual(2)};
    e.satellites[0].extension.reserved = 0x5A;
    const Bytes r = sim::EncodeRT17(e);
    ASSERT_EQ(r.size(), 17u + 84u);
    // The expanded header has a third flag byte, and elevation grows from one byte to two, which
    // moves the first block to offset 25.
    EXPECT_EQ(r[20], 0x01) << "flags 3";
    EXPECT_EQ(BeI(r, 21, 2), -5);
    EXPECT_EQ(BeU(r, 23, 2), 300u);
    EXPECT_EQ(BeF64(r, 25), 45.0);
    EXPECT_EQ(BeF64(r, 33), 21'000'123.25);
    EXPECT_EQ(BeF64(r, 41), -1'234'567.5);
    EXPECT_EQ(BeF64(r, 49), -2500.5);
    // Eight zero bytes complete the 40-byte L1 block, so L2 starts at 65.
    EXPECT_EQ(BeU(r, 57, 8), 0u) << "reserved";
    EXPECT_EQ(BeF64(r, 65), 38.5);
    EXPECT_EQ(BeF64(r, 73), 987'654.125);
    EXPECT_EQ(BeF64(r, 81), 1.75);
    EXPECT_EQ(r[89], 9);
    EXPECT_EQ(r[90], 3);
    EXPECT_EQ(r[91], 4);
    EXPECT_EQ(r[92], 0x5A);
    EXPECT_EQ(BeF64(r, 93), -1947.25);
}

TEST(SimRt17, FlagBitsFromLogicalValues) {
    struct Case {
        std::string name;
        std::function<void(Rt17Satellite&)> edit;
        std::uint8_t f1, f2, f3;
    };
    // Resetting the struct is not enough to get zero flags, since these four members default to
    // true. Starting from zero lets a row show exactly the bit its member controls.
    auto none = [](Rt17Satellite& s) {
        s = Rt17Satellite{};
        s.l1Present = s.l1PhaseValid = s.l2RangeValid = s.blocksPresent = false;
    };
    // The last row does not call none: the logical defaults would give 0x70 for the first flag
    // byte, so reading 0xAA proves that the raw value takes precedence.
    const std::vector<Case> cases = {
        {"nothing", [&](Rt17Satellite& s) { none(s); }, 0, 0, 0},
        {"L2 present", [&](Rt17Satellite& s) { none(s); s.l2Present = true; }, 0x01, 0, 0},
        {"L1 slip", [&](Rt17Satellite& s) { none(s); s.l1Slip = true; }, 0x02, 0, 0},
        {"L2 slip", [&](Rt17Satellite& s) { none(s); s.l2Slip = true; }, 0x04, 0, 0},
        {"L1 phase valid", [&](Rt17Satellite& s) { none(s); s.l1PhaseValid = true; }, 0x10, 0, 0},
        {"L2 range valid", [&](Rt17Satellite& s) { none(s); s.l2RangeValid = true; }, 0x20, 0, 0},
        {"L1 present", [&](Rt17Satellite& s) { none(s); s.l1Present = true; }, 0x40, 0, 0},
        {"L2 tracking bit", [&](Rt17Satellite& s) { none(s); s.l2TrackingBit = true; }, 0, 0x02, 0},
        {"L2 signal index bit", [&](Rt17Satellite& s) { none(s); s.l2SignalIndexBit = true; }, 0, 0x04, 0},
        {"blocks present", [&](Rt17Satellite& s) { none(s); s.blocksPresent = true; }, 0, 0, 0x01},
        {"raw bytes win", [&](Rt17Satellite& s) { s.flags1 = 0xAA; s.flags2 = 0x55; s.flags3 = 0x80; },
         0xAA, 0x55, 0x80},
    };
    for (const auto& c : cases) {
        Rt17Satellite s;
        c.edit(s);
        EXPECT_EQ(sim::Rt17Flags1(s), c.f1) << c.name;
        EXPECT_EQ(sim::Rt17Flags2(s), c.f2) << c.name;
        EXPECT_EQ(sim::Rt17Flags3(s), c.f3) << c.name;
    }
}

TEST(SimRt17, RecordFlagsAndPackets) {
    Rt17Epoch e;
    // Bit 0 stands for concise and bit 1 for the extension.
    for (auto [concise, ext, flags] : {std::tuple{true, false, 1}, {false, true, 2}, {true, true, 3}, {false, false, 0}}) {
        e.concise = concise;
        e.extension = ext;
        EXPECT_EQ(sim::Rt17RecordFlags(e), flags);
    }
    e.concise = true;
    e.extension = true;
    e.satellites.assign(12, Dual(1));
    const Bytes record = sim::EncodeRT17(e);
    const auto pages = sim::Rt17Packets(e, 4);
    // Rounds up to whole pages: 17 + 12 * 43 = 533 bytes need 3 pages of 244.
    ASSERT_EQ(pages.size(), (record.size() + 243) / 244);
    const auto first = simtest::Unframe(pages[0]);
    EXPECT_EQ(first.data[0], 0) << "record type";
    EXPECT_EQ(first.data[2], 4) << "reply number";
    EXPECT_EQ(first.data[3], 3) << "record flags";
}

TEST(SimRt17, DeclaredSatelliteCountAndRangeErrors) {
    Rt17Epoch e;
    e.satellites = {Dual(1)};
    // An explicit count replaces the number of satellites in the header byte, though just one
    // satellite is in the list.
    e.satelliteCount = 13;
    EXPECT_EQ(sim::EncodeRT17(e)[16], 13);
    e.satelliteCount.reset();
    e.satellites[0].elevation = 200;  // concise elevation is one signed byte
    EXPECT_THROW(sim::EncodeRT17(e), std::out_of_range);
    // Elevation goes back into range first, so that the next exception can only come from the SNR.
    e.satellites[0].elevation = 45;
    e.satellites[0].l1.snr = 64.0;  // 256 quarter units
    EXPECT_THROW(sim::EncodeRT17(e), std::out_of_range);
}

}  // namespace
