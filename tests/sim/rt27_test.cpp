/*
 * Encodes epochs made of an epoch header, satellite headers and measurement blocks, each starting
 * with its own length byte. The tests cover how optional fields and flags change those lengths,
 * how values are scaled, and how padding is counted. WalkByLengths follows the declared lengths
 * through a whole record and must land exactly on its end. Overrides that declare false lengths or
 * counts must change those bytes alone and move nothing else.
 */
#include "sim/rt27.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/be_reader.h"

namespace {

using sim::Bytes;
using sim::Rt27Block;
using sim::Rt27Epoch;
using sim::Rt27Satellite;
using simtest::BeI;
using simtest::BeU;

TEST(SimRt27, EpochHeaderLengthFollowsTheFlags) {
    struct Case {
        std::string name;
        std::optional<double> drift;
        std::optional<std::uint8_t> extra;
        std::size_t length;
        std::uint8_t flags;
        std::size_t extraAt;  // 0: none
    };
    // The base header is 12 bytes; drift adds 3 and flag 0x02, the extra byte adds 1 and flag
    // 0x10. With both present the drift comes first, which puts the extra byte at 15 instead of
    // 12.
    const std::vector<Case> cases = {
        {"plain", std::nullopt, std::nullopt, 12, 0x00, 0},
        {"drift", -0.5, std::nullopt, 15, 0x02, 0},
        {"extra byte", std::nullopt, 0xA5, 13, 0x10, 12},
        {"drift and extra byte", -0.5, 0xA5, 16, 0x12, 15},
    };
    for (const auto& c : cases) {
        Rt27Epoch e;
        e.week = 2100;
        e.receiveTimeMs = 345'600'250;
        e.clockOffsetMs = 1.0;
        e.clockDrift = c.drift;
        e.extraByte = c.extra;
        const Bytes r = sim::EncodeRT27(e);
        ASSERT_EQ(r.size(), c.length) << c.name;
        EXPECT_EQ(r[0], c.length) << c.name;
        EXPECT_EQ(BeU(r, 1, 2), 2100u);
        EXPECT_EQ(BeU(r, 3, 4), 345'600'250u);
        EXPECT_EQ(BeU(r, 7, 3), 0x080000u) << "1 ms at 2^-19";
        EXPECT_EQ(r[10], 0) << "satellites";
        EXPECT_EQ(r[11], c.flags) << c.name;
        if (c.drift) {
            // -0.5 * 2^22 = -2097152, or -0x200000.
            EXPECT_EQ(BeI(r, 12, 3), -0x200000) << "-0.5 at 2^-22";
        }
        // Zero can mean "none" because offset 0 is taken by the header length.
        if (c.extraAt) {
            EXPECT_EQ(r[c.extraAt], 0xA5) << c.name;
        }
    }
}

TEST(SimRt27, MeasurementHeaderFields) {
    Rt27Epoch e;
    e.clockOffsetMs = -1.0;
    Rt27Satellite s;
    s.satelliteId = 5;
    s.satelliteType = sim::kSatTypeGlonass;
    s.channel = 0xF9;
    s.elevation = -3;
    s.azimuth = 358.0;
    s.flags = 0x10;
    s.blocks = {Rt27Block{}, Rt27Block{}};
    e.satellites = {s};
    const Bytes r = sim::EncodeRT27(e);
    EXPECT_EQ(BeI(r, 7, 3), -0x080000) << "-1 ms at 2^-19";
    EXPECT_EQ(r[10], 1);
    const Bytes h(r.begin() + 12, r.begin() + 20);
    // In order: header length, satellite id, satellite type, channel, number of blocks, elevation,
    // azimuth and flags. Azimuth is stored in steps of two degrees so that a full circle fits one
    // byte, 358 / 2 = 179; elevation -3 is 0xFD.
    EXPECT_EQ(h, (Bytes{8, 5, 2, 0xF9, 2, 0xFD, 179, 0x10}));
}

TEST(SimRt27, BlockLayoutsByTypeAndFlags) {
    struct Case {
        std::string name;
        std::uint8_t blockType;
        std::uint8_t trackType;
        std::uint8_t flags;
        std::size_t length;
    };
    const std::uint8_t all = sim::kPhaseValid | sim::kRangeValid | sim::kPhaseTracked;
    // An L1 block with track type 0 has 5 bytes up to the SNR, a 4-byte range, 6 of phase, a slip
    // counter and a flag byte: 17, or 20 with Doppler. Other L1 tracks and L2 store a 2-byte range
    // difference, which saves 2. L5 carries nothing after its range, so its 7 bytes are filled up
    // to 15 even with the Doppler flag set.
    const std::vector<Case> cases = {
        {"L1 C/A with Doppler", sim::kBlockL1, 0, all | sim::kDopplerPresent, 20},
        {"L1 C/A without Doppler", sim::kBlockL1, 0, all, 17},
        {"L1 track 1 takes a range difference", sim::kBlockL1, 1, all | sim::kDopplerPresent, 18},
        {"L2 with Doppler", sim::kBlockL2, 2, all | sim::kDopplerPresent, 18},
        {"L2 without Doppler", sim::kBlockL2, 4, all, 15},
        {"L5 padded to the minimum", sim::kBlockL5, 0, all | sim::kDopplerPresent, 15},
    };
    for (const auto& c : cases) {
        Rt27Block b;
        b.blockType = c.blockType;
        b.trackType = c.trackType;
        b.flags = c.flags;
        b.snr = 45.3;
        // A full range would overflow the 2-byte difference field, so the input has to match the
        // layout under test.
        b.range = c.blockType == sim::kBlockL1 && c.trackType == 0 ? 20'000'000.5 : -1.5;
        b.phase = -1.0;
        b.slipCounter = 7;
        b.doppler = 1.5;
        Rt27Epoch e;
        e.satellites = {Rt27Satellite{}};
        e.satellites[0].blocks = {b};
        const Bytes r = sim::EncodeRT27(e);
        const Bytes blk(r.begin() + 20, r.end());
        ASSERT_EQ(blk.size(), c.length) << c.name;
        EXPECT_EQ(blk[0], c.length) << c.name;
        EXPECT_EQ(blk[1], c.blockType);
        EXPECT_EQ(blk[2], c.trackType);
        EXPECT_EQ(BeU(blk, 3, 2), 453u) << "SNR in units of 0.1";
        std::size_t at = 5;
        if (c.blockType == sim::kBlockL1 && c.trackType == 0) {
            // 20000000.5 * 2^7. The result is above the signed 32-bit maximum, so the field has to
            // be read as unsigned.
            EXPECT_EQ(BeU(blk, at, 4), 2'560'000'064u) << c.name;
            at += 4;
        } else {
            // Differences have a finer scale than full ranges: -1.5 * 2^8 = -384.
            EXPECT_EQ(BeI(blk, at, 2), -384) << c.name;
            at += 2;
        }
        if (c.blockType == sim::kBlockL5) {
            for (; at < blk.size(); ++at) EXPECT_EQ(blk[at], 0) << c.name << " padding at " << at;
            continue;
        }
        // Phase is scaled by 2^15, so -1.0 becomes -32768 and its sign must extend through all six
        // bytes.
        EXPECT_EQ(BeI(blk, at, 6), -32768) << c.name;
        EXPECT_EQ(blk[at + 6], 7) << c.name;
        EXPECT_EQ(blk[at + 7], c.flags) << c.name;
        at += 8;
        if (c.flags & sim::kDopplerPresent) {
            EXPECT_EQ(BeI(blk, at, 3), 384) << c.name;
            at += 3;
        }
        // Ending exactly at the block size shows that no unexplained bytes follow the last field.
        EXPECT_EQ(at, blk.size()) << c.name;
    }
}

// Walks a record by its declared lengths only, as a reader must.
struct Walked {
    std::vector<std::uint8_t> ids;
    std::vector<std::uint8_t> blockTypes;
    // Offset just past the last block; it equals the record size when the declared lengths add up.
    std::size_t end = 0;
};

// The first byte gives the start of the first satellite, byte 10 the number of satellites, and
// byte 4 of a satellite header its number of blocks. Beyond those two direct reads, at() throws if
// a wrong length leads outside the record. The record must have at least 11 bytes.
Walked WalkByLengths(const Bytes& r) {
    Walked w;
    std::size_t at = r[0];
    for (int s = 0; s < r[10]; ++s) {
        // The start of the header is kept because the block count is read from it again on each
        // pass, while the position moves on through the blocks.
        const std::size_t sat = at;
        w.ids.push_back(r.at(sat + 1));
        at = sat + r.at(sat);
        for (int b = 0; b < r.at(sat + 4); ++b) {
            w.blockTypes.push_back(r.at(at + 1));
            at += r.at(at);
        }
    }
    w.end = at;
    return w;
}

TEST(SimRt27, PaddingIsCountedInDeclaredLengths) {
    Rt27Epoch e;
    e.clockDrift = 0.25;
    e.headerPadding = 3;
    Rt27Satellite gps;
    gps.satelliteId = 12;
    gps.headerPadding = 2;
    Rt27Block l1;
    Rt27Block l2;
    l2.blockType = sim::kBlockL2;
    l2.trackType = 2;
    l2.range = 3.0;
    l2.padding = 4;
    Rt27Block l5;
    l5.blockType = sim::kBlockL5;
    l5.range = -2.0;
    // Padding for L5 comes on top of the fill to the 15-byte minimum, so this block is 16 bytes
    // long.
    l5.padding = 1;
    gps.blocks = {l1, l2, l5};
    Rt27Satellite glo;
    glo.satelliteId = 5;
    glo.satelliteType = sim::kSatTypeGlonass;
    glo.blocks = {l1};
    e.satellites = {gps, glo};

    const Bytes r = sim::EncodeRT27(e);
    EXPECT_EQ(r[0], 18) << "15 header bytes and 3 of padding";
    EXPECT_EQ(r[18], 10) << "measurement header with 2 bytes of padding";
    const Walked w = WalkByLengths(r);
    EXPECT_EQ(w.ids, (std::vector<std::uint8_t>{12, 5}));
    EXPECT_EQ(w.blockTypes, (std::vector<std::uint8_t>{0, 1, 2, 0}));
    EXPECT_EQ(w.end, r.size());
    // Epoch header, GPS header, its L1, L2 (18 + 4) and L5 blocks, GLONASS header and its L1
    // block: 114 bytes.
    EXPECT_EQ(r.size(), 18u + 10 + 20 + 22 + 16 + 8 + 20);
}

TEST(SimRt27, OverridesChangeOnlyTheDeclaredBytes) {
    Rt27Epoch plain;
    plain.satellites = {Rt27Satellite{}};
    plain.satellites[0].blocks = {Rt27Block{}};
    Rt27Epoch odd = plain;
    odd.headerLength = 11;
    odd.satelliteCount = 30;
    odd.satellites[0].headerLength = 7;
    odd.satellites[0].blockCount = 6;
    odd.satellites[0].blocks[0].length = 14;
    const Bytes a = sim::EncodeRT27(plain);
    const Bytes b = sim::EncodeRT27(odd);
    ASSERT_EQ(a.size(), b.size());
    std::vector<std::size_t> differing;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) differing.push_back(i);
    }
    // Epoch header length, satellite count, satellite header length, block count and block length.
    // The satellite header starts at 12, its block count is at 12 + 4 = 16, and the block starts
    // at 20.
    EXPECT_EQ(differing, (std::vector<std::size_t>{0, 10, 12, 16, 20}));
    EXPECT_EQ((Bytes{b[0], b[10], b[12], b[16], b[20]}), (Bytes{11, 30, 7, 6, 14}));
}

TEST(SimRt27, PacketsAndRangeErrors) {
    Rt27Epoch e;
    e.satellites = {Rt27Satellite{}};
    e.satellites[0].blocks = {Rt27Block{}};
    const auto pages = sim::Rt27Packets(e, 2);
    ASSERT_EQ(pages.size(), 1u);
    const auto u = simtest::Unframe(pages[0]);
    EXPECT_EQ(u.data[0], 6) << "record type";
    EXPECT_EQ(u.data[1], 0x11);
    EXPECT_EQ(Bytes(u.data.begin() + 4, u.data.end()), sim::EncodeRT27(e));

    e.clockOffsetMs = 16.0;  // 2^23 at 2^-19 does not fit 3 signed bytes
    EXPECT_THROW(sim::EncodeRT27(e), std::out_of_range);
    // The clock offset is reset so that the second exception comes from the range alone: 200 * 2^8
    // = 51200 exceeds 32767. Switching to an L2 block is what makes the range a 2-byte difference.
    e.clockOffsetMs = 0.0;
    e.satellites[0].blocks[0].blockType = sim::kBlockL2;
    e.satellites[0].blocks[0].range = 200.0;  // a difference beyond 128 m
    EXPECT_THROW(sim::EncodeRT27(e), std::out_of_range);
}

}  // namespace
