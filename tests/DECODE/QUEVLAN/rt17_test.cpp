// The real-time survey record (RT17), fed as framed 57h pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DECODE/QUEVLAN/observation_records.h"
#include "sim/paging.h"
#include "support/quevlan_harness.h"

using obstest::Rt17At;
using obstest::Rt17L1Sat;
using testsupport::QuevlanHarness;

namespace {

// Handed to the harness before feeding, as the simulated RT17 epochs are given only a time of
// week.
constexpr unsigned short kWeek = 2000;
constexpr double kRatio = 0.7792207792207791;

// Feeds one epoch; the index of the epoch it produced, or -1.
int Decode(QuevlanHarness& h, const sim::Rt17Epoch& e) {
    // Success is seen from the growth of the harness's epoch list. The index returned is that of
    // the newest epoch, so it is 0 for the first one in a new harness.
    const std::size_t before = h.epochs.size();
    h.Feed(sim::Rt17Packets(e));
    return h.epochs.size() > before ? static_cast<int>(h.epochs.size() - 1) : -1;
}

// Works on a copy and returns it. The phase depends on the satellite number, 85000012 for
// satellite 12, so values of different satellites cannot be confused. The offset of 3.25 m has an
// exact binary form, which lets the range be compared without a tolerance.
sim::Rt17Satellite WithL2(sim::Rt17Satellite s, bool index2 = true) {
    s.l2Present = true;
    s.l2SignalIndexBit = index2;
    s.l2.snr = 40.0;
    s.l2.phase = 85'000'000.0 + s.prn;
    s.l2.rangeMinusL1 = 3.25;
    return s;
}

}  // namespace

// Covers the basic path with nothing optional in the record: time, satellite count, and every L1
// column of two satellites with different numbers and angles, so a mix-up of the slots would show.
TEST(Rt17, ConciseEpochOfTwoL1Satellites) {
    QuevlanHarness h;
    h.SetWeek(kWeek);
    sim::Rt17Epoch in = Rt17At(100000, {5, 9});
    in.satellites[0].elevation = 30;
    in.satellites[0].azimuth = 100;
    // A satellite slightly below the horizon is kept; DroppedSatellites shows that -11 is not.
    in.satellites[1].elevation = -5;
    in.satellites[1].azimuth = 359;
    const int k = Decode(h, in);
    ASSERT_EQ(k, 0);
    const EPO_DATA& e = h.epochs[0];
    EXPECT_EQ(obstest::Week(e), kWeek);
    EXPECT_DOUBLE_EQ(obstest::Seconds(e), 100000.0);
    EXPECT_EQ(e.ReadUint8Epo(1), 2);
    EXPECT_DOUBLE_EQ(e.ReadDoubleEpo(4), 0.25e-3);
    EXPECT_EQ(e.ReadUint8Epo(6), 0);
    EXPECT_EQ(e.ReadUint8Epo(8), 0);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const sim::Rt17Satellite& s = in.satellites[static_cast<std::size_t>(i)];
        EXPECT_EQ(e.ReadUint8Obs(36, i), i);
        EXPECT_EQ(e.ReadUint8Obs(4, i), s.prn);
        EXPECT_EQ(e.ReadUint8Obs(3, i), 0);
        EXPECT_EQ(e.ReadUint8Obs(0, i), 1);
        EXPECT_EQ(e.ReadUint8Obs(35, i), 3);
        EXPECT_EQ(e.ReadDoubleObs(1, i), s.elevation);
        EXPECT_EQ(e.ReadDoubleObs(2, i), s.azimuth);
        EXPECT_EQ(e.ReadFloatObs(30, i), 45.0f);
        EXPECT_EQ(e.ReadDoubleObs(15, i), s.l1.pseudorange);
        // The record holds the phase with the opposite sign, so the decoded value is the negated
        // field.
        EXPECT_EQ(e.ReadDoubleObs(20, i), -s.l1.phase);
        EXPECT_EQ(e.ReadFloatObs(25, i), static_cast<float>(s.l1.doppler));
        EXPECT_EQ(e.ReadUint8Obs(5, i), 0);
        // No L2 block, dual frequency on: L2 (signal 3 by flags 2) is empty.
        EXPECT_FLOAT_EQ(e.ReadFloatObs(28, i), static_cast<float>(s.l1.doppler * kRatio));
        EXPECT_EQ(e.ReadDoubleObs(18, i), 0.0);
        EXPECT_EQ(e.ReadDoubleObs(23, i), 0.0);
        EXPECT_EQ(e.ReadUint8Obs(8, i), 255);
        // IsStored tells a column that was never written from one that holds 0. Columns 7, 17, 22,
        // 27 and 32 belong to signal 2, and 33 is the SNR of signal 3, which has no substitute
        // value.
        for (int t : {7, 17, 22, 27, 32, 33}) EXPECT_FALSE(e.IsStored(t, i)) << t;
    }
    EXPECT_TRUE(h.reports().Reports().empty());
}

// The L2 block in both layouts, on either signal index, and skipped by its
// size when dual frequency is off.
TEST(Rt17, L2Block) {
    struct Case {
        bool concise, index2, tracking_bit, dual;
    };
    // The first four rows pair both layouts with both signal indexes and both tracking bits. The
    // last two switch dual frequency off, once per layout, because the size to skip differs
    // between them.
    for (const Case& c : {Case{true, true, true, true}, Case{true, false, false, true},
                          Case{false, true, false, true}, Case{false, false, true, true},
                          Case{true, true, true, false}, Case{false, false, false, false}}) {
        SCOPED_TRACE(::testing::Message() << "concise " << c.concise << " index2 " << c.index2
                                          << " tracking bit " << c.tracking_bit << " dual " << c.dual);
        QuevlanHarness h;
        h.SetWeek(kWeek);
        h.q().SetDualFrequency(c.dual);
        sim::Rt17Epoch in = Rt17At(100000, {});
        in.concise = c.concise;
        // The satellite with the L2 block goes first on purpose: if its length were taken wrongly,
        // the number and range of satellite 14 behind it would come out wrong.
        in.satellites.push_back(WithL2(Rt17L1Sat(12), c.index2));
        in.satellites[0].l2TrackingBit = c.tracking_bit;
        in.satellites.push_back(Rt17L1Sat(14, 22'000'000.0));
        h.Feed(sim::Rt17Packets(in));
        ASSERT_EQ(h.epochs.size(), 1u);
        const EPO_DATA& e = h.epochs[0];
        ASSERT_EQ(e.ReadUint8Epo(1), 2);
        // The signal that must be filled and the one that must stay untouched. With index2 set the
        // range is in column 17 and column 18 must not be stored; without it the roles change.
        const int s = c.index2 ? 2 : 3, other = c.index2 ? 3 : 2;
        const sim::Rt17Satellite& sat = in.satellites[0];
        if (c.dual) {
            EXPECT_EQ(e.ReadUint8Obs(0, 0), 5);
            // The tracking bit alone selects the mode, 0 when set and 2 when clear, whichever
            // signal index is used.
            EXPECT_EQ(e.ReadUint8Obs(35, 0), c.tracking_bit ? 0 : 2);
            EXPECT_EQ(e.ReadFloatObs(30 + s, 0), 40.0f);
            EXPECT_EQ(e.ReadDoubleObs(15 + s, 0), sat.l1.pseudorange + 3.25);
            EXPECT_EQ(e.ReadDoubleObs(20 + s, 0), -sat.l2.phase);
            EXPECT_EQ(e.ReadUint8Obs(5 + s, 0), 0);
            EXPECT_FLOAT_EQ(e.ReadFloatObs(25 + s, 0), static_cast<float>(sat.l1.doppler * kRatio));
            for (int t : {5, 15, 20, 25, 30}) EXPECT_FALSE(e.IsStored(t + other, 0)) << t + other;
        } else {
            EXPECT_EQ(e.ReadUint8Obs(0, 0), 1);
            EXPECT_EQ(e.ReadUint8Obs(35, 0), 3);
            // With dual frequency off not even the Doppler derived from L1 is stored, unlike for a
            // satellite without an L2 block while it is on.
            for (int t : {7, 8, 17, 18, 22, 23, 27, 28, 32, 33}) EXPECT_FALSE(e.IsStored(t, 0)) << t;
        }
        // The block after it is read from the right place.
        EXPECT_EQ(e.ReadUint8Obs(4, 1), 14);
        EXPECT_EQ(e.ReadDoubleObs(15, 1), 22'000'000.0);
        EXPECT_TRUE(h.reports().Reports().empty());
    }
}

// When the L2 code is flagged invalid its phase is not taken either.
TEST(Rt17, InvalidL2CodeInvalidatesTheL2Phase) {
    QuevlanHarness h;
    h.SetWeek(kWeek);
    sim::Rt17Epoch in = Rt17At(100000, {});
    in.satellites.push_back(WithL2(Rt17L1Sat(3)));
    // The block itself stays in the record with a good phase and SNR. Just the flag changes, so
    // the zero phase and status 255 below come from the flag, while the SNR of 40 is still taken.
    in.satellites[0].l2RangeValid = false;
    ASSERT_EQ(Decode(h, in), 0);
    const EPO_DATA& e = h.epochs[0];
    EXPECT_EQ(e.ReadDoubleObs(17, 0), 0.0);
    EXPECT_EQ(e.ReadDoubleObs(22, 0), 0.0);
    EXPECT_EQ(e.ReadUint8Obs(7, 0), 255);
    EXPECT_EQ(e.ReadFloatObs(32, 0), 40.0f);
}

TEST(Rt17, SignalToNoise) {
    struct Case {
        int id;
        bool concise;
        double l1, l2;
        float l1_ratio, l2_ratio;
    };
    // 10 log10(230 * 45^2) = 56.68; 10 log10(50 * 35^2) = 47.87.
    for (const Case& c : {Case{0, true, 45.0, 40.0, 45, 40}, Case{17, true, 45.0, 40.0, 57, 48},
                          Case{19, false, 45.0, 40.0, 57, 48}, Case{0, false, 44.6, 39.4, 45, 39},
                          Case{0, false, 300.0, 40.0, 44, 40}}) {
        SCOPED_TRACE(::testing::Message() << "id " << c.id << " concise " << c.concise << " " << c.l1);
        QuevlanHarness h;
        h.SetWeek(kWeek);
        // The ID decides how the SNR is read, so it must be set before the record is fed.
        h.SetReceiverId(c.id);
        sim::Rt17Epoch in = Rt17At(100000, {});
        in.concise = c.concise;
        in.satellites.push_back(WithL2(Rt17L1Sat(3)));
        in.satellites[0].l1.snr = c.l1;
        in.satellites[0].l2.snr = c.l2;
        h.Feed(sim::Rt17Packets(in));
        ASSERT_EQ(h.epochs.size(), 1u);
        EXPECT_EQ(h.epochs[0].ReadFloatObs(30, 0), c.l1_ratio);
        EXPECT_EQ(h.epochs[0].ReadFloatObs(32, 0), c.l2_ratio);
    }
}

// Status by phase, slip flags and slip counters over successive records.
TEST(Rt17, PhaseAndSlipStatus) {
    // The defaults describe an undisturbed epoch with status 0 on both signals. A row in the table
    // names just what differs, and an empty {} is a plain epoch.
    struct Epoch {
        double l1_phase = -110'000'000.0;  // field value
        bool l1_valid = true, l1_slip = false, l2_slip = false;
        int elevation = 45;  // 95 drops the satellite
        std::uint8_t l1_counter = 0, l2_counter = 0;
        double phase = 110'000'000.0;  // expected L1 phase
        int l1_status = 0, l2_status = 0;  // expected; -1 for a dropped satellite
    };
    struct Case {
        std::string name;
        std::vector<Epoch> epochs;
    };
    // Counters are compared with the last one kept, which starts at 0. In the row 3, 3, 4 the
    // first 3 is therefore a slip on both signals, the repeated 3 is none, and 4 is a slip on L1
    // alone. The dropped satellite does not leave its 3 behind, so the next 3 is still a slip
    // against 0.
    const std::vector<Case> cases = {
        {"phase below 10 cycles", {{.l1_phase = -5.0, .phase = 0.0, .l1_status = 255}}},
        {"phase not valid", {{.l1_valid = false, .phase = 0.0, .l1_status = 255}}},
        {"slip flags", {{.l1_slip = true, .l2_slip = true, .l1_status = 1, .l2_status = 1}}},
        {"counters 3, 3, 4",
         {{.l1_counter = 3, .l2_counter = 3, .l1_status = 1, .l2_status = 1},
          {.l1_counter = 3, .l2_counter = 3},
          {.l1_counter = 4, .l2_counter = 3, .l1_status = 1}}},
        // An invalid phase counts as counter 1: the next valid phase with
        // counter 0 is a slip.
        {"invalid phase then valid",
         {{.l1_valid = false, .phase = 0.0, .l1_status = 255}, {.l1_status = 1}, {}}},
        {"dropped satellite keeps the old counter",
         {{.elevation = 95, .l1_counter = 3, .l1_status = -1}, {.l1_counter = 3, .l1_status = 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness per case starts the counters afresh; the epochs within a case share it,
        // since their order is what is tested.
        QuevlanHarness h;
        h.SetWeek(kWeek);
        double t = 100000;
        for (const Epoch& x : c.epochs) {
            // The time moves on by a second before each record, so the first epoch of a case is at
            // 100001.
            sim::Rt17Epoch in = Rt17At(t += 1, {});
            // The slip counters travel in the extension; without it the counters set below would
            // not be sent.
            in.extension = true;
            in.satellites.push_back(WithL2(Rt17L1Sat(6)));
            // Taken after push_back, because adding to the vector can move its elements and leave
            // an earlier reference dangling.
            sim::Rt17Satellite& s = in.satellites[0];
            s.l1.phase = x.l1_phase;
            s.l1PhaseValid = x.l1_valid;
            s.l1Slip = x.l1_slip;
            s.l2Slip = x.l2_slip;
            s.elevation = x.elevation;
            s.extension.l1SlipCounter = x.l1_counter;
            s.extension.l2SlipCounter = x.l2_counter;
            const std::size_t before = h.epochs.size();
            h.Feed(sim::Rt17Packets(in));
            // The dropped satellite was the only one in the record, so no epoch may appear and
            // there is nothing to compare.
            if (x.l1_status < 0) {
                EXPECT_EQ(h.epochs.size(), before);
                continue;
            }
            ASSERT_EQ(h.epochs.size(), before + 1);
            const EPO_DATA& e = h.epochs.back();
            EXPECT_EQ(e.ReadDoubleObs(20, 0), x.phase);
            EXPECT_EQ(e.ReadUint8Obs(5, 0), x.l1_status);
            EXPECT_EQ(e.ReadUint8Obs(7, 0), x.l2_status);
        }
    }
}

// Satellites that are reported and dropped; the next one takes their place,
// and nothing of the dropped one stays in the epoch.
TEST(Rt17, DroppedSatellites) {
    struct Case {
        std::string name;
        // Spoils one satellite that is otherwise good. A plain function pointer is enough because
        // none of the lambdas captures anything.
        void (*spoil)(sim::Rt17Satellite&);
        int code, level;
    };
    // Code and level are those of the one report expected. The row with both elevation and azimuth
    // wrong checks that two faults in a satellite still give a single report. The two range rows
    // lie 1 m below 15000000 m and 1 m above 30000000 m.
    const std::vector<Case> cases = {
        {"number 40", [](sim::Rt17Satellite& s) { s.prn = 40; }, 48, 3},
        {"number 0", [](sim::Rt17Satellite& s) { s.prn = 0; }, 48, 3},
        {"elevation -11", [](sim::Rt17Satellite& s) { s.elevation = -11; }, 47, 3},
        {"elevation 91", [](sim::Rt17Satellite& s) { s.elevation = 91; }, 47, 3},
        {"elevation and azimuth", [](sim::Rt17Satellite& s) { s.elevation = 91; s.azimuth = 400; }, 47, 3},
        {"azimuth 362", [](sim::Rt17Satellite& s) { s.azimuth = 362; }, 47, 3},
        {"range below", [](sim::Rt17Satellite& s) { s.l1.pseudorange = 14'999'999.0; }, 48, 0},
        {"range above", [](sim::Rt17Satellite& s) { s.l1.pseudorange = 30'000'001.0; }, 48, 0},
        {"no L1 block", [](sim::Rt17Satellite& s) { s.l1Present = false; }, 48, 0},
    };
    for (bool concise : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + (concise ? " concise" : " expanded"));
            QuevlanHarness h;
            h.SetWeek(kWeek);
            sim::Rt17Epoch in = Rt17At(100000, {});
            in.concise = concise;
            // The satellite to be dropped has an L2 block and the one after it has none. Any L2
            // value found in slot 0 would thus be a remainder of the dropped satellite.
            in.satellites.push_back(WithL2(Rt17L1Sat(8), true));
            c.spoil(in.satellites[0]);
            in.satellites.push_back(Rt17L1Sat(7));
            h.Feed(sim::Rt17Packets(in));
            ASSERT_EQ(h.epochs.size(), 1u);
            const EPO_DATA& e = h.epochs[0];
            EXPECT_EQ(e.ReadUint8Epo(1), 1);
            EXPECT_EQ(e.ReadUint8Obs(4, 0), 7);
            // The channel is the position in the record, which still counts the dropped satellite,
            // while the slot is reused: satellite 7 has channel 1 in slot 0.
            EXPECT_EQ(e.ReadUint8Obs(36, 0), 1);
            for (int t : {7, 17, 22, 27, 32}) EXPECT_FALSE(e.IsStored(t, 0)) << t;
            EXPECT_EQ(e.SlotsUsed(), 1);
            ASSERT_EQ(h.reports().Reports().size(), 1u);
            EXPECT_EQ(h.reports().Count(c.code, c.level), 1);
        }
    }
}

TEST(Rt17, ExpandedBlocksAbsentDropTheSatellite) {
    QuevlanHarness h;
    h.SetWeek(kWeek);
    sim::Rt17Epoch in = Rt17At(100000, {});
    in.concise = false;
    in.satellites.push_back(WithL2(Rt17L1Sat(8)));
    // The satellite's header is sent without its measurement blocks. It is reported like a missing
    // L1 block, and satellite 9 must still be found right behind the header.
    in.satellites[0].blocksPresent = false;
    in.satellites.push_back(Rt17L1Sat(9));
    ASSERT_EQ(Decode(h, in), 0);
    EXPECT_EQ(h.epochs[0].ReadUint8Epo(1), 1);
    EXPECT_EQ(h.epochs[0].ReadUint8Obs(4, 0), 9);
    EXPECT_EQ(h.reports().Count(48, 0), 1);
}

// Covers both ways to end up with no satellite: the only one has a number that is refused, or the
// record lists none. In the first case the probe also checks that no half-filled epoch is left in
// the decoder.
TEST(Rt17, NoSatelliteKeptSendsNothing) {
    QuevlanHarness h;
    h.SetWeek(kWeek);
    sim::Rt17Epoch in = Rt17At(100000, {44});
    EXPECT_EQ(Decode(h, in), -1);
    EXPECT_EQ(QuevlanProbe::Epoch(h.q()), nullptr);
    EXPECT_EQ(Decode(h, Rt17At(100001, {})), -1);
}

TEST(Rt17, MoreThanTwelveSatellitesDropTheEpoch) {
    QuevlanHarness h;
    h.SetWeek(kWeek);
    // The record is refused as a whole and not cut down to its first 12 satellites. It gives one
    // report and leaves no epoch behind, and the next record with exactly 12 must decode normally.
    EXPECT_EQ(Decode(h, Rt17At(100000, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13})), -1);
    EXPECT_EQ(h.reports().Count(47, 3), 1);
    EXPECT_EQ(h.reports().Reports().size(), 1u);
    EXPECT_EQ(QuevlanProbe::Epoch(h.q()), nullptr);
    ASSERT_EQ(Decode(h, Rt17At(100001, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})), 0);
    EXPECT_EQ(h.epochs[0].ReadUint8Epo(1), 12);
}

TEST(Rt17, MultiSystemReceiversAreRefused) {
    // A new harness per ID makes sure that the message found belongs to that receiver and not to
    // the one before.
    for (int id : {44, 45, 63, 68}) {
        QuevlanHarness h;
        h.SetWeek(kWeek);
        h.SetReceiverId(id);
        h.Feed(sim::Rt17Packets(Rt17At(100000)));
        EXPECT_EQ(h.epochs.size(), 0u) << id;
        EXPECT_TRUE(h.reports().Contains("Using Receiver ID " + std::to_string(id) +
                                         " supports Multi System Support.\nYou have to enable"))
            << id;
    }
}

// Old models put the L2 Doppler into the expanded extension.
TEST(Rt17, ExtensionL2DopplerOfOldModels) {
    for (int id : {17, 0}) {
        QuevlanHarness h;
        h.SetWeek(kWeek);
        h.SetReceiverId(id);
        sim::Rt17Epoch in = Rt17At(100000, {});
        in.concise = false;
        in.extension = true;
        // Signal index bit off puts L2 on signal 3, so the Doppler is expected in column 28.
        in.satellites.push_back(WithL2(Rt17L1Sat(3), false));
        in.satellites[0].extension.l2Doppler = 812.5;
        h.Feed(sim::Rt17Packets(in));
        ASSERT_EQ(h.epochs.size(), 1u) << id;
        // ID 17 takes the field with its sign reversed, so 812.5 becomes -812.5. With ID 0 the
        // same field is in the record but has no effect, and the Doppler comes from L1 times the
        // ratio.
        const float expected = id == 17 ? -812.5f : static_cast<float>(in.satellites[0].l1.doppler * kRatio);
        EXPECT_FLOAT_EQ(h.epochs[0].ReadFloatObs(28, 0), expected) << id;
    }
}

// A record that ends before its satellite blocks do: the complete ones are
// kept, nothing is read beyond the record (not even the bytes an earlier,
// longer record left in the buffer).
TEST(Rt17, RecordEndingEarly) {
    sim::Rt17Epoch three = Rt17At(100000, {1, 2, 3});
    for (bool concise : {true, false}) {
        three.concise = concise;
        // Bytes per satellite without L2 and extension, behind a header of 17 bytes. Three
        // satellites make 98 bytes in the concise layout and 161 in the expanded one.
        const std::size_t block = concise ? 27 : 48;
        struct Case {
            std::size_t length;
            int satellites;  // -1: nothing sent
        };
        // In the concise layout these lengths are 98, 97, 71, 47, 17, 16 and 0 bytes. One byte
        // short costs the third satellite, and 47 bytes hold one full block plus 3 stray bytes.
        // With 71 bytes two blocks are complete, but the header still announces three, so the
        // record counts as too short.
        for (const Case& c : {Case{17 + 3 * block, 3}, Case{17 + 3 * block - 1, 2},
                              Case{17 + 2 * block, 2}, Case{17 + block + 3, 1}, Case{17, -1},
                              Case{16, -1}, Case{0, -1}}) {
            SCOPED_TRACE(::testing::Message() << "concise " << concise << " length " << c.length);
            QuevlanHarness h;
            h.SetWeek(kWeek);
            // Leaves satellites 4, 5 and 6 behind as the older content. Were the decoder to read
            // past the shortened record, those numbers could turn up where 1, 2 and 3 are
            // expected.
            h.Feed(sim::Rt17Packets(Rt17At(99000, {4, 5, 6})));
            ASSERT_EQ(h.epochs.size(), 1u);
            // Cleared so that the counts below cover the shortened record alone.
            h.reports().Clear();
            sim::Bytes r = sim::EncodeRT17(three);
            // Checks the block sizes that the lengths in the table are built from; a change of the
            // encoder's layout fails here first.
            ASSERT_EQ(r.size(), 17 + 3 * block);
            r.resize(c.length);
            // Paged after the cut, so the pages match the shorter record and the missing bytes
            // show up when its satellites are read, not in the framing.
            h.Feed(sim::PageRecord(sim::kRecordRt17, 0, sim::Rt17RecordFlags(three), r));
            if (c.satellites < 0) {
                EXPECT_EQ(h.epochs.size(), 1u);
            } else {
                ASSERT_EQ(h.epochs.size(), 2u);
                const EPO_DATA& e = h.epochs[1];
                ASSERT_EQ(e.ReadUint8Epo(1), c.satellites);
                for (int i = 0; i < c.satellites; ++i) EXPECT_EQ(e.ReadUint8Obs(4, i), i + 1);
                EXPECT_EQ(e.SlotsUsed(), c.satellites);
            }
            if (c.length == 17 + 3 * block) {
                EXPECT_TRUE(h.reports().Reports().empty());
            } else {
                // One report per record, however many satellites are missing.
                EXPECT_EQ(h.reports().Count(48, 3), 1);
                EXPECT_TRUE(h.reports().Contains("Record too short"));
            }
        }
    }
}
