// The RT27 observation record, fed as framed 57h pages.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DECODE/QUEVLAN/observation_records.h"
#include "sim/paging.h"
#include "support/quevlan_harness.h"

using obstest::CaBlock;
using obstest::GpsSat;
using obstest::L2Block;
using obstest::Rt27At;
using testsupport::QuevlanHarness;

namespace {

// GPS week given to EpochOf and to the generated records; the week read back from a decoded epoch
// is compared with it.
constexpr unsigned short kWeek = 2111;
// Equals 60/77, the L2 carrier frequency over the L1 one (1227.60 / 1575.42 MHz). An expected L2
// Doppler is the L1 value times this, so -1234.5 on L1 becomes about -961.95 on L2.
constexpr double kRatio = 0.7792207792207791;

// Takes an epoch header from Rt27At with no generated satellites and puts the caller's own in. The
// default of 345600 s is exactly four days into the week.
sim::Rt27Epoch EpochOf(std::vector<sim::Rt27Satellite> sats, double seconds = 345600) {
    sim::Rt27Epoch e = Rt27At(kWeek, seconds, 0);
    e.satellites = std::move(sats);
    return e;
}

// Sets an SNR of 41, which differs from the 45 read back for a CaBlock and the 38 for an L2Block,
// so a test can tell which block filled a signal. The range is a difference to the C/A range
// whenever the block follows a C/A block.
sim::Rt27Block Block(std::uint8_t block_type, std::uint8_t track, double range, double phase) {
    sim::Rt27Block b;
    b.blockType = block_type;
    b.trackType = track;
    b.range = range;
    b.phase = phase;
    b.snr = 41.0;
    return b;
}

// Feeds one epoch; the index of the epoch it produced, or -1.
int Decode(QuevlanHarness& h, const sim::Rt27Epoch& e) {
    // The count before feeding shows whether this record completed an epoch. A refused or empty
    // record adds none and gives -1, so callers compare with the index they expect, 0 for the
    // first epoch of a fresh harness.
    const std::size_t before = h.epochs.size();
    h.Feed(sim::Rt27Packets(e));
    return h.epochs.size() > before ? static_cast<int>(h.epochs.size() - 1) : -1;
}

// Compares slot i of one epoch with slot j of another over every observation type. The stored flag
// is checked beside the value, so a type written as zero and one not written at all do not pass as
// equal. Values must match exactly, which suits epochs built from the same blocks.
void ExpectSameSatellite(const EPO_DATA& a, int i, const EPO_DATA& b, int j) {
    for (int t = 0; t < EPO_DATA::kObsTypes; ++t) {
        EXPECT_EQ(a.IsStored(t, i), b.IsStored(t, j)) << "type " << t;
        EXPECT_EQ(a.ReadDoubleObs(t, i), b.ReadDoubleObs(t, j)) << "type " << t;
    }
}

}  // namespace

// Fixes the layout the other tests rely on. Signal s uses five observation types: 5+s for the slip
// status, 15+s range, 20+s phase, 25+s Doppler and 30+s SNR. Signal 2 is therefore read from types
// 7, 17, 22, 27 and 32.
TEST(Rt27, GpsSatelliteWithL1CaAndL2P) {
    QuevlanHarness h;
    // The L2 range is a difference of 3.5 m, so the decoder has to add it to the C/A range:
    // 21'000'000 + 3.5 = 21'000'003.5.
    const sim::Rt27Epoch in =
        EpochOf({GpsSat(3, {CaBlock(21'000'000.0, 110'000'000.0, -1234.5), L2Block(2, 3.5, 85'000'000.0)})});
    ASSERT_EQ(Decode(h, in), 0);
    const EPO_DATA& e = h.epochs[0];
    EXPECT_EQ(obstest::Week(e), kWeek);
    EXPECT_DOUBLE_EQ(obstest::Seconds(e), 345600.0);
    EXPECT_EQ(e.ReadUint8Epo(1), 1);
    EXPECT_DOUBLE_EQ(e.ReadDoubleEpo(4), 0.125e-3);
    EXPECT_EQ(e.ReadUint8Epo(6), 0);

    EXPECT_EQ(e.ReadUint8Obs(0, 0), 7);
    EXPECT_EQ(e.ReadDoubleObs(1, 0), 45.0);
    EXPECT_EQ(e.ReadDoubleObs(2, 0), 180.0);
    EXPECT_EQ(e.ReadUint8Obs(3, 0), 0);
    EXPECT_EQ(e.ReadUint8Obs(4, 0), 3);
    // Type 35 tells which kind of L2 tracking was seen. Track type 2 on an L2 block gives 2; the
    // table in SignalIndexByBlockAndTrackType holds the other values.
    EXPECT_EQ(e.ReadUint8Obs(35, 0), 2);
    EXPECT_EQ(e.ReadUint8Obs(36, 0), 0);
    // Signal 0: L1 C/A.
    EXPECT_FLOAT_EQ(e.ReadFloatObs(30, 0), 45.0f);
    EXPECT_EQ(e.ReadDoubleObs(15, 0), 21'000'000.0);
    // Phase is stored with its sign reversed, while the Doppler below keeps the sign it was sent
    // with.
    EXPECT_EQ(e.ReadDoubleObs(20, 0), -110'000'000.0);
    EXPECT_EQ(e.ReadFloatObs(25, 0), -1234.5f);
    EXPECT_EQ(e.ReadUint8Obs(5, 0), 0);
    // Signal 1 cleared by the C/A block.
    EXPECT_EQ(e.ReadFloatObs(31, 0), 0.0f);
    // Cleared means written: the values are zero and the slip status is 255, so these types count
    // as stored.
    EXPECT_EQ(e.ReadDoubleObs(16, 0), 0.0);
    EXPECT_EQ(e.ReadDoubleObs(21, 0), 0.0);
    EXPECT_EQ(e.ReadFloatObs(26, 0), 0.0f);
    EXPECT_EQ(e.ReadUint8Obs(6, 0), 255);
    // Signal 2: L2, range from the difference, Doppler scaled from L1.
    EXPECT_FLOAT_EQ(e.ReadFloatObs(32, 0), 38.0f);
    EXPECT_EQ(e.ReadDoubleObs(17, 0), 21'000'003.5);
    EXPECT_EQ(e.ReadDoubleObs(22, 0), -85'000'000.0);
    EXPECT_FLOAT_EQ(e.ReadFloatObs(27, 0), static_cast<float>(-1234.5 * kRatio));
    EXPECT_EQ(e.ReadUint8Obs(7, 0), 0);
    // Signals 3 and 4 had no block and nothing cleared them, so their types are not stored at all,
    // unlike the zeros of signal 1.
    for (int t : {8, 18, 23, 28, 33, 9, 19, 24, 29, 34}) EXPECT_FALSE(e.IsStored(t, 0)) << t;
    EXPECT_FALSE(h.q().L2CAvailable());
    EXPECT_TRUE(h.reports().Reports().empty());
}

// GLONASS satellites share the block decoding with GPS but are numbered 37 higher: number 5 is
// stored as 42.
TEST(Rt27, GlonassSatellite) {
    QuevlanHarness h;
    // Built as a GPS satellite and then switched by type, so only the satellite type and the
    // channel separate it from GPS input.
    sim::Rt27Satellite glo = GpsSat(5, {CaBlock(19'500'000.0), L2Block(1)});
    glo.satelliteType = sim::kSatTypeGlonass;
    glo.channel = 250;  // frequency number -6
    ASSERT_EQ(Decode(h, EpochOf({GpsSat(1, {CaBlock()}), glo})), 0);
    const EPO_DATA& e = h.epochs[0];
    ASSERT_EQ(e.ReadUint8Epo(1), 2);
    EXPECT_EQ(e.ReadUint8Obs(4, 1), 42);
    // The channel is kept as the unsigned byte it was sent as; a reader has to take 250 as a
    // signed byte to get -6.
    EXPECT_EQ(e.ReadUint8Obs(36, 1), 250);
    EXPECT_EQ(e.ReadUint8Obs(36, 0), 0);
    EXPECT_EQ(e.ReadUint8Obs(35, 1), 0);
    EXPECT_EQ(e.ReadDoubleObs(17, 1), 19'500'003.5);
}

// Satellites that are read and not kept; the next one takes their place and
// finds nothing of them in the epoch.
TEST(Rt27, SatellitesNotKept) {
    struct Case {
        std::string name;
        sim::Rt27Satellite sat;
        int reports;
    };
    // With neither the phase nor the range flag set on either block, the satellite has nothing to
    // store, although Doppler and tracking are announced.
    sim::Rt27Satellite no_data = GpsSat(4, {CaBlock(), L2Block(2)});
    for (auto& b : no_data.blocks) b.flags = sim::kDopplerPresent | sim::kPhaseTracked;
    // 28 + 37 = 65, a number the decoder does not keep. Nothing is reported for it.
    sim::Rt27Satellite glonass_28 = GpsSat(28, {CaBlock(), L2Block(2)});
    glonass_28.satelliteType = sim::kSatTypeGlonass;
    const std::vector<Case> cases = {
        {"SBAS 120", GpsSat(120, {CaBlock(), L2Block(2)}), 0},
        {"ID 0", GpsSat(0, {CaBlock(), L2Block(2)}), 0},
        {"GLONASS 28 is number 65", glonass_28, 0},
        {"neither phase nor range valid", no_data, 0},
        {"ID 141", GpsSat(141, {CaBlock(), L2Block(2)}), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuevlanHarness h;
        // The unwanted satellite comes first, so the good one can only land in slot 0 if the slot
        // was not used up or was given back.
        ASSERT_EQ(Decode(h, EpochOf({c.sat, GpsSat(9, {CaBlock(22'000'000.0)})})), 0);
        const EPO_DATA& e = h.epochs[0];
        EXPECT_EQ(e.ReadUint8Epo(1), 1);
        EXPECT_EQ(e.ReadUint8Obs(4, 0), 9);
        // Type 36 of this GPS satellite is 1, its place in the record counting the dropped one,
        // although its slot in the epoch is 0.
        EXPECT_EQ(e.ReadUint8Obs(36, 0), 1);
        EXPECT_EQ(e.ReadDoubleObs(15, 0), 22'000'000.0);
        // These are the signal 2 types, which the dropped satellite's L2 block could have filled.
        // Satellite 9 has no L2 block, so anything stored here would be a leftover.
        for (int t : {7, 17, 22, 27, 32}) EXPECT_FALSE(e.IsStored(t, 0)) << t;
        EXPECT_EQ(e.SlotsUsed(), 1);
        EXPECT_EQ(static_cast<int>(h.reports().Reports().size()), c.reports);
    }
}

// Each case sends a C/A block followed by one block of the given kind and looks for the signal
// that the second block landed on. A combination can map to signal 0, in which case it replaces
// the C/A values.
TEST(Rt27, SignalIndexByBlockAndTrackType) {
    struct Case {
        std::uint8_t block_type, track;
        int signal;  // -1 when not stored
        int l2_mode;
        ObsType l2c;
    };
    // Columns are block type, track type, signal, L2 mode and L2C type. Only track types 1 and 2
    // on an L2 block change the L2 mode, to 0 and 2; it is 3 in the other rows. Track types 3 to 5
    // on an L2 block go to signal 3 and make L2C available, each with its own type.
    const std::vector<Case> cases = {
        {1, 1, 2, 0, OBS_NONE},     {1, 2, 2, 2, OBS_NONE},    {1, 3, 3, 3, OBS_L2C_M},
        {1, 4, 3, 3, OBS_L2C_L},    {1, 5, 3, 3, OBS_L2C_ML},  {1, 6, 0, 3, OBS_NONE},
        {0, 1, 1, 3, OBS_NONE},     {0, 7, 0, 3, OBS_NONE},    {2, 0, -1, 3, OBS_NONE},
        {1, 11, -1, 3, OBS_NONE},   {3, 0, -1, 3, OBS_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "block " << int(c.block_type) << " track " << int(c.track));
        QuevlanHarness h;
        sim::Rt27Block second = Block(c.block_type, c.track, 2.75, 70'000'000.0);
        // Differs from the C/A Doppler of 500, so the expected value shows whether the block's own
        // Doppler or the scaled L1 one (about 389.6) was stored.
        second.doppler = 321.0;
        ASSERT_EQ(Decode(h, EpochOf({GpsSat(6, {CaBlock(20'000'000.0, 100'000'000.0, 500.0), second})})), 0);
        const EPO_DATA& e = h.epochs[0];
        EXPECT_EQ(e.ReadUint8Obs(35, 0), c.l2_mode);
        EXPECT_EQ(h.q().L2CAvailable(), c.l2c != OBS_NONE);
        EXPECT_EQ(h.q().GetL2CType(), c.l2c);
        if (c.signal < 0) {
            // Only the C/A block's values and the cleared signal 1.
            for (int s : {2, 3, 4}) EXPECT_FALSE(e.IsStored(15 + s, 0)) << s;
            EXPECT_EQ(e.ReadDoubleObs(15, 0), 20'000'000.0);
            EXPECT_EQ(e.ReadUint8Obs(6, 0), 255);
            continue;
        }
        // For signal 3 the checks below read types 33, 18, 23, 8 and 28. The range sum holds for
        // signal 0 as well: the second block's 2.75 is added to the C/A range already stored
        // there, giving 20'000'002.75.
        const int s = c.signal;
        EXPECT_FLOAT_EQ(e.ReadFloatObs(30 + s, 0), 41.0f);
        EXPECT_EQ(e.ReadDoubleObs(15 + s, 0), 20'000'002.75);
        EXPECT_EQ(e.ReadDoubleObs(20 + s, 0), -70'000'000.0);
        EXPECT_EQ(e.ReadUint8Obs(5 + s, 0), 0);
        // The Doppler of a block on signal 0 or 1 is read; on L2 it is the
        // L1 one scaled.
        const float doppler = s <= 1 ? 321.0f : static_cast<float>(500.0 * kRatio);
        EXPECT_FLOAT_EQ(e.ReadFloatObs(25 + s, 0), doppler);
        // A second block on signal 0 leaves signal 1 as the C/A block cleared it.
        if (s == 0) {
            EXPECT_EQ(e.ReadUint8Obs(6, 0), 255);
        }
    }
}

// A second block on signal 1 survives only after the C/A block.
TEST(Rt27, L1Track1BeforeOrAfterCa) {
    QuevlanHarness h;
    const sim::Rt27Block p1 = Block(0, 1, 1.5, 110'000'100.0);
    // Both satellites hold the same two blocks in opposite order. The C/A block clears signal 1
    // when it is decoded, so satellite 1 keeps the later block and satellite 2 loses the earlier
    // one.
    ASSERT_EQ(Decode(h, EpochOf({GpsSat(1, {CaBlock(), p1}), GpsSat(2, {p1, CaBlock()})})), 0);
    const EPO_DATA& e = h.epochs[0];
    EXPECT_EQ(e.ReadDoubleObs(16, 0), 21'000'001.5);
    EXPECT_EQ(e.ReadDoubleObs(21, 0), -110'000'100.0);
    EXPECT_EQ(e.ReadUint8Obs(6, 0), 0);
    EXPECT_EQ(e.ReadDoubleObs(16, 1), 0.0);
    EXPECT_EQ(e.ReadDoubleObs(21, 1), 0.0);
    EXPECT_EQ(e.ReadUint8Obs(6, 1), 255);
}

TEST(Rt27, L5BlockIsReadOverByItsLength) {
    QuevlanHarness h;
    sim::Rt27Block l5 = Block(sim::kBlockL5, 0, 1.0, 0.0);
    // Makes the L5 block longer than its plain fields. The L2 block and satellite 8 behind it are
    // found only if the decoder advances by the length the block gives.
    l5.padding = 6;
    const int k1 = Decode(h, EpochOf({GpsSat(7, {CaBlock(), l5, L2Block(2)}), GpsSat(8, {CaBlock()})}));
    // The same satellites without the L5 block serve as the reference, one second later so that a
    // second epoch is formed.
    const int k2 = Decode(h, EpochOf({GpsSat(7, {CaBlock(), L2Block(2)}), GpsSat(8, {CaBlock()})}, 345601));
    ASSERT_EQ(k1, 0);
    ASSERT_EQ(k2, 1);
    // Slot 0 shows that the L2 block after the L5 one was read correctly, slot 1 that the next
    // satellite still starts in the right place.
    for (int i = 0; i < 2; ++i) ExpectSameSatellite(h.epochs[0], i, h.epochs[1], i);
    EXPECT_TRUE(h.reports().Reports().empty());
}

TEST(Rt27, BlockFlags) {
    struct Case {
        std::string name;
        std::uint8_t flags;
        bool kept;
        double range, phase;
        float doppler;
        int status;
    };
    using namespace sim;
    // The phase needs both its valid and its tracked flag; if one is missing, the phase is 0 and
    // the status 255. Range and Doppler each depend on their own flag alone and read 0 without it.
    // With neither a valid phase nor a valid range the satellite is dropped.
    const std::vector<Case> cases = {
        {"all", kPhaseValid | kRangeValid | kDopplerPresent | kPhaseTracked, true, 21e6, -110e6, -1234.5f, 0},
        {"phase not valid", kRangeValid | kDopplerPresent | kPhaseTracked, true, 21e6, 0.0, -1234.5f, 255},
        {"range not valid", kPhaseValid | kDopplerPresent | kPhaseTracked, true, 0.0, -110e6, -1234.5f, 0},
        {"phase not tracked", kPhaseValid | kRangeValid | kDopplerPresent, true, 21e6, 0.0, -1234.5f, 255},
        {"no Doppler", kPhaseValid | kRangeValid | kPhaseTracked, true, 21e6, -110e6, 0.0f, 0},
        {"no data", kDopplerPresent | kPhaseTracked, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuevlanHarness h;
        sim::Rt27Block ca = CaBlock(21e6, 110e6, -1234.5);
        ca.flags = c.flags;
        const int k = Decode(h, EpochOf({GpsSat(2, {ca})}));
        // The satellite is the only one in the record, so dropping it means that no epoch comes
        // out at all.
        ASSERT_EQ(k >= 0, c.kept);
        if (!c.kept) continue;
        const EPO_DATA& e = h.epochs[0];
        EXPECT_EQ(e.ReadDoubleObs(15, 0), c.range);
        EXPECT_EQ(e.ReadDoubleObs(20, 0), c.phase);
        EXPECT_EQ(e.ReadFloatObs(25, 0), c.doppler);
        EXPECT_EQ(e.ReadUint8Obs(5, 0), c.status);
    }
}

// A range difference needs the C/A range it is taken from.
TEST(Rt27, RangeDifferenceWithoutCaRangeIsNoRange) {
    QuevlanHarness h;
    sim::Rt27Block ca = CaBlock();
    // Phase only: satellite 2 is still kept for its phase, but there is no C/A range to add a
    // difference to. Satellite 3 reaches the same state by having no C/A block.
    ca.flags = sim::kPhaseValid | sim::kPhaseTracked;
    ASSERT_EQ(Decode(h, EpochOf({GpsSat(2, {ca, L2Block(2)}), GpsSat(3, {L2Block(2)})})), 0);
    const EPO_DATA& e = h.epochs[0];
    ASSERT_EQ(e.ReadUint8Epo(1), 2);
    // The range must be 0 and not the bare difference of 3.5, which would look like a real but
    // absurd range. The L2 phase is stored all the same.
    EXPECT_EQ(e.ReadDoubleObs(17, 0), 0.0);
    EXPECT_EQ(e.ReadDoubleObs(17, 1), 0.0);
    EXPECT_EQ(e.ReadDoubleObs(22, 1), -85'000'000.0);
}

// Slip counters against the kept ones: a change is a slip where the phase is
// tracked and the satellite allows the test.
TEST(Rt27, SlipCounters) {
    // One record to feed and what must follow: the slip status of signal 0 and the counter the
    // decoder holds for it afterwards.
    struct Epoch {
        std::uint8_t counter;
        std::uint8_t flags = sim::kPhaseValid | sim::kRangeValid | sim::kDopplerPresent | sim::kPhaseTracked;
        std::uint8_t sat_flags = 0;
        int status;
        unsigned short kept;
    };
    struct Case {
        std::string name;
        std::vector<Epoch> epochs;
    };
    constexpr std::uint8_t kUntracked = sim::kPhaseValid | sim::kRangeValid;
    constexpr std::uint8_t kInvalid = sim::kRangeValid | sim::kPhaseTracked;
    // The kept counter starts at 7. Satellite flag 0x10 skips the test and leaves 7 in place, so
    // the 8 is not taken over. An untracked phase also leaves 7, and the tracked 8 that follows is
    // then a slip. An invalid phase stores 1 in place of the counter sent, so the 7 that follows
    // differs from it and counts as a slip too.
    const std::vector<Case> cases = {
        {"7 to 8", {{.counter = 7, .status = 0, .kept = 7}, {.counter = 8, .status = 1, .kept = 8}}},
        {"satellite flag bit 4",
         {{.counter = 7, .status = 0, .kept = 7}, {.counter = 8, .sat_flags = 0x10, .status = 0, .kept = 7}}},
        {"phase not tracked",
         {{.counter = 8, .flags = kUntracked, .status = 255, .kept = 7}, {.counter = 8, .status = 1, .kept = 8}}},
        {"phase not valid counts as 1",
         {{.counter = 7, .flags = kInvalid, .status = 255, .kept = 1}, {.counter = 7, .status = 1, .kept = 7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuevlanHarness h;
        // The kept counters are indexed by satellite and then signal; seeding them gives the first
        // epoch something to compare with.
        QuevlanProbe::Rt27Slip(h.q())[5][0] = 7;
        QuevlanProbe::Rt27Slip(h.q())[5][2] = 3;
        double t = 1000;
        for (const Epoch& x : c.epochs) {
            sim::Rt27Block ca = CaBlock();
            ca.slipCounter = x.counter;
            ca.flags = x.flags;
            sim::Rt27Block l2 = L2Block(2);
            // The L2 counter matches its seed throughout, so signal 2 must stay free of slips
            // whatever happens on signal 0.
            l2.slipCounter = 3;
            sim::Rt27Satellite sat = GpsSat(5, {ca, l2});
            sat.flags = x.sat_flags;
            // Each record is a second later than the one before, starting at 1001 s, so every one
            // forms its own epoch.
            const int k = Decode(h, EpochOf({sat}, t += 1));
            ASSERT_GE(k, 0);
            EXPECT_EQ(h.epochs[static_cast<std::size_t>(k)].ReadUint8Obs(5, 0), x.status);
            EXPECT_EQ(h.epochs[static_cast<std::size_t>(k)].ReadUint8Obs(7, 0), 0);
            EXPECT_EQ(QuevlanProbe::Rt27Slip(h.q())[5][0], x.kept);
            EXPECT_EQ(QuevlanProbe::Rt27Slip(h.q())[5][2], 3);
        }
    }
}

TEST(Rt27, EpochHeaderFlags) {
    struct Case {
        bool drift, extra;
        std::uint8_t flags;
    };
    // Flag 0x02 announces the clock drift and 0x10 an extra byte. Both are optional header fields,
    // so their presence moves the start of the satellite data.
    for (const Case& c : {Case{false, false, 0x00}, Case{true, false, 0x02}, Case{false, true, 0x10},
                          Case{true, true, 0x12}}) {
        SCOPED_TRACE(int(c.flags));
        QuevlanHarness h;
        sim::Rt27Epoch in = EpochOf({GpsSat(1, {CaBlock()})});
        if (c.drift) in.clockDrift = -0.5;
        if (c.extra) in.extraByte = 0xA5;
        // Sent together with the two known bits; the stored flags must hold the known ones only.
        in.otherFlags = 0x41;  // bits that mean nothing here
        ASSERT_EQ(Decode(h, in), 0);
        const EPO_DATA& e = h.epochs[0];
        EXPECT_EQ(e.ReadUint8Epo(6), c.flags);
        // A field that was not sent is still readable, as -1.0 for the drift and 255 for the extra
        // byte.
        EXPECT_EQ(e.ReadDoubleEpo(7), c.drift ? -0.5 : -1.0);
        EXPECT_EQ(e.ReadUint8Epo(8), c.extra ? 0xA5 : 255);
        // Satellite number and range come out right only if the header was passed over at its true
        // size in all four combinations.
        EXPECT_EQ(e.ReadUint8Obs(4, 0), 1);
        EXPECT_EQ(e.ReadDoubleObs(15, 0), 21'000'000.0);
    }
}

// The receiver ID is set before feeding. The record is then refused as a whole: no epoch is
// formed, and a report names the ID.
TEST(Rt27, ReceiversWithoutRt27AreRefused) {
    for (int id : {17, 19, 24, 26, 31}) {
        QuevlanHarness h;
        h.SetReceiverId(id);
        EXPECT_EQ(Decode(h, EpochOf({GpsSat(1, {CaBlock()})})), -1) << id;
        EXPECT_TRUE(h.reports().Contains("Currently selected Receiver ID " + std::to_string(id) +
                                         " does not support RT27 stream"))
            << id;
    }
}

// Format faults are reported and decoding goes on; lengths below the fields
// they hold advance by the fields.
TEST(Rt27, FormatReports) {
    struct Case {
        std::string name;
        std::function<void(sim::Rt27Epoch&)> spoil;
        std::vector<std::string> reports;
        int kept;
    };
    // Each entry spoils one field of a good three-satellite record. Most leave all three
    // satellites in place; only the ID 200 costs its satellite, and it is reported three times.
    const std::vector<Case> cases = {
        {"epoch header length 11", [](sim::Rt27Epoch& e) { e.headerLength = 11; },
         {"Epoch Header length too small: 11, 12 bytes length is minimum"}, 3},
        {"epoch header length 0", [](sim::Rt27Epoch& e) { e.headerLength = 0; },
         {"Epoch Header length too small: 0, 12 bytes length is minimum"}, 3},
        {"measurement header length 7", [](sim::Rt27Epoch& e) { e.satellites[0].headerLength = 7; },
         {"Message Header length too small: 7, 8 bytes length is minimum"}, 3},
        {"measurement header length 0", [](sim::Rt27Epoch& e) { e.satellites[1].headerLength = 0; },
         {"Message Header length too small: 0, 8 bytes length is minimum"}, 3},
        {"block length 14", [](sim::Rt27Epoch& e) { e.satellites[0].blocks[0].length = 14; },
         {"Message Block length too small: 14, 15 bytes length is minimum"}, 3},
        {"block length 0", [](sim::Rt27Epoch& e) { e.satellites[1].blocks[1].length = 0; },
         {"Message Block length too small: 0, 15 bytes length is minimum"}, 3},
        {"six blocks",
         [](sim::Rt27Epoch& e) {
             // Satellite 3 already has two blocks, so four more make six. They use track type 1,
             // which goes to signal 2, and leave the signal 3 range checked below untouched.
             for (int k = 0; k < 4; ++k) e.satellites[2].blocks.push_back(L2Block(1, 1.0 + k));
         },
         {"Number of Frequency blocks: 6. Max frequency is 5"}, 3},
        {"track type 11", [](sim::Rt27Epoch& e) { e.satellites[0].blocks[1].trackType = 11; },
         {"Invalid TrackType: 11. Track Type \"M\" = 10 is maximum"}, 3},
        {"block type 3", [](sim::Rt27Epoch& e) { e.satellites[0].blocks[1].blockType = 3; },
         {"Invalid BlockType: 3. Block Type \"L5\" = 2 is maximum"}, 3},
        {"elevation 91", [](sim::Rt27Epoch& e) { e.satellites[1].elevation = 91; }, {"elevation 91"}, 3},
        {"azimuth 362", [](sim::Rt27Epoch& e) { e.satellites[1].azimuth = 362; }, {"azimuth 362"}, 3},
        {"satellite ID 200",
         [](sim::Rt27Epoch& e) { e.satellites[1].satelliteId = 200; },
         {"Invalid Satellite Id: 200", "Invalid Satellite Id: 200", "Invalid Satellite Id: 200"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuevlanHarness h;
        // Satellite 3 carries L2 track type 4, which is stored on signal 3 and so read from type
        // 18, 22e6 + 3.5. The ranges differ per satellite, so a misaligned read shows up.
        sim::Rt27Epoch in = EpochOf({GpsSat(1, {CaBlock(20e6), L2Block(2)}), GpsSat(2, {CaBlock(21e6), L2Block(2)}),
                                     GpsSat(3, {CaBlock(22e6), L2Block(4)})});
        c.spoil(in);
        ASSERT_EQ(Decode(h, in), 0);
        const EPO_DATA& e = h.epochs[0];
        ASSERT_EQ(e.ReadUint8Epo(1), c.kept);
        // The last satellite is read from the right place.
        EXPECT_EQ(e.ReadUint8Obs(4, c.kept - 1), 3);
        EXPECT_EQ(e.ReadDoubleObs(15, c.kept - 1), 22e6);
        EXPECT_EQ(e.ReadDoubleObs(18, c.kept - 1), 22e6 + 3.5);
        const auto reports = h.reports().Reports();
        // The exact number matters: a decoder that lost its place would add reports of its own.
        ASSERT_EQ(reports.size(), c.reports.size());
        for (std::size_t i = 0; i < reports.size(); ++i) {
            EXPECT_NE(reports[i].text.find(c.reports[i]), std::string::npos) << reports[i].text;
            EXPECT_EQ(reports[i].level, 3);
            // Finding the word at position 0 is a starts-with test on the case name. Angles out of
            // range are reported with code 47, format faults with 48.
            EXPECT_EQ(reports[i].code, c.name.rfind("elevation", 0) == 0 || c.name.rfind("azimuth", 0) == 0 ? 47 : 48);
        }
    }
}

TEST(Rt27, MoreThan24SatellitesAreReportedAndDecoded) {
    QuevlanHarness h;
    ASSERT_EQ(Decode(h, Rt27At(kWeek, 1000, 30)), 0);
    EXPECT_EQ(h.epochs[0].ReadUint8Epo(1), 30);
    // Slot 29 is the last of the 30 satellites; its range shows that those beyond 24 were decoded
    // and not merely counted.
    EXPECT_EQ(h.epochs[0].ReadDoubleObs(15, 29), 20'029'000.0);
    EXPECT_TRUE(h.reports().Contains("Number of satellites: 30 over limit 24 Sat"));
    EXPECT_EQ(h.reports().Reports().size(), 1u);
}

// However its lengths and counts read, a record is never read beyond its end
// (nor into what a longer record left in the buffer): what was complete is
// kept and the rest reported.
TEST(Rt27, RecordEndingEarly) {
    // Each satellite takes 8 bytes of header, 20 of C/A block and 15 of L2 block, 43 in all. The
    // cut points in the table are built from these sizes.
    const sim::Rt27Epoch full = EpochOf({GpsSat(1, {CaBlock(20e6), L2Block(2)}), GpsSat(2, {CaBlock(21e6), L2Block(2)})});
    const std::size_t size = sim::EncodeRT27(full).size();  // 12 + 2 * (8 + 20 + 15)
    ASSERT_EQ(size, 98u);
    struct Case {
        std::string name;
        std::function<void(sim::Rt27Epoch&)> spoil;
        std::size_t length;
        int kept;  // -1: nothing sent
    };
    const auto none = [](sim::Rt27Epoch&) {};
    // A satellite counts only when its header and all announced blocks are there. Cut at 12 + 43 +
    // 8 + 10 = 73 bytes, the second one ends inside its C/A block and one is kept. Announcing five
    // satellites loses neither complete one, but a third block announced for satellite 2 drops it.
    // With no complete satellite nothing is sent.
    const std::vector<Case> cases = {
        {"complete", none, size, 2},
        {"inside the last block", none, size - 1, 1},
        {"inside the last C/A block", none, 12 + 43 + 8 + 10, 1},
        {"after the second header", none, 12 + 43 + 8, 1},
        {"inside the second header", none, 12 + 43 + 4, 1},
        {"after the first satellite", none, 12 + 43, 1},
        {"after the epoch header", none, 12, -1},
        {"inside the epoch header", none, 11, -1},
        {"empty", none, 0, -1},
        {"announced drift missing", [](sim::Rt27Epoch& e) { e.otherFlags = 0x02; }, 12, -1},
        {"more satellites announced", [](sim::Rt27Epoch& e) { e.satelliteCount = 5; }, size, 2},
        {"more blocks announced", [](sim::Rt27Epoch& e) { e.satellites[1].blockCount = 3; }, size, 1},
        {"epoch header longer than the record", [](sim::Rt27Epoch& e) { e.headerLength = 200; }, size, -1},
        {"measurement header longer than the record",
         [](sim::Rt27Epoch& e) { e.satellites[1].headerLength = 60; }, size, 1},
        {"block longer than the record", [](sim::Rt27Epoch& e) { e.satellites[1].blocks[1].length = 16; }, size, 1},
        {"block length 0 at the end", [](sim::Rt27Epoch& e) { e.satellites[1].blocks[1].length = 0; }, size, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuevlanHarness h;
        // A longer record first, to leave bytes in the buffer.
        ASSERT_EQ(Decode(h, Rt27At(kWeek, 1000, 12)), 0);
        // The first record's reports must not be counted with those of the shortened one.
        h.reports().Clear();
        sim::Rt27Epoch in = full;
        // One second after the 1000 s of the first record, so this is a new epoch.
        in.receiveTimeMs = 1'001'000;
        c.spoil(in);
        sim::Bytes r = sim::EncodeRT27(in);
        ASSERT_LE(c.length, r.size());
        // Cut after encoding and before paging, so the frames themselves are well formed and only
        // the record inside them is short. The assertion above ensures that this never pads the
        // record.
        r.resize(c.length);
        h.Feed(sim::PageRecord(sim::kRecordRt27, 0, 0, r));
        if (c.kept < 0) {
            EXPECT_EQ(h.epochs.size(), 1u);
        } else {
            ASSERT_EQ(h.epochs.size(), 2u);
            const EPO_DATA& e = h.epochs[1];
            ASSERT_EQ(e.ReadUint8Epo(1), c.kept);
            // A satellite given up halfway must not leave its slot in use.
            EXPECT_EQ(e.SlotsUsed(), c.kept);
            for (int i = 0; i < c.kept; ++i) {
                EXPECT_EQ(e.ReadUint8Obs(4, i), i + 1);
                EXPECT_EQ(e.ReadDoubleObs(17, i), 20e6 + 1e6 * i + 3.5);
            }
        }
        const bool clean = c.name == "complete";
        const bool zero_length = c.name == "block length 0 at the end";
        if (clean) {
            EXPECT_TRUE(h.reports().Reports().empty());
        } else if (zero_length) {
            // A block length of 0 is passed over by its 15 bytes of fields, which end exactly with
            // the record, so only the length is reported.
            EXPECT_EQ(h.reports().Reports().size(), 1u);
            EXPECT_TRUE(h.reports().Contains("Message Block length too small: 0"));
        } else {
            EXPECT_TRUE(h.reports().Contains("Record too short")) << h.reports().Reports().size();
            // One report per record, however many satellites or blocks are missing.
            EXPECT_EQ(h.reports().Count(48, 3), 1);
        }
    }
}
