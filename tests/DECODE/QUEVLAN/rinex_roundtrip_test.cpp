// Real observations through the receiver format and back: an hour of a
// reference station's RINEX file, encoded epoch by epoch as RT27 (GPS,
// GLONASS and SBAS) and as RT17 (the GPS L1/L2 part), framed, decoded and
// compared value by value with the file within what the format carries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "sim/rt17.h"
#include "sim/rt27.h"
#include "support/quevlan_harness.h"
#include "support/rinex_obs_reader.h"
#include "support/shared_data.h"

using testsupport::QuevlanHarness;
using testsupport::RinexObsEpoch;
using testsupport::RinexObsFile;
using testsupport::RinexObsValue;
using testsupport::RinexSatObs;

namespace {

// Both tests are tied to this data set: they assert 120 epochs, which is 3600 s at 30 s spacing,
// and lower limits on the number of comparisons. The first test also asserts a start in week 2111
// at second 345600. Another file needs those figures changed with it.
constexpr const char* kFile = "rinex/ESBC00DNK_R_20201770000_01H_30S_GRS.rnx";
// L2 / L1 carrier frequency ratios: GPS 60/77, GLONASS 7/9.
constexpr double kRatio = 0.7792207792207791;
// The expected L2 Doppler is the L1 Doppler times one of these two ratios, not the file's own L2
// Doppler. An L1 value of 1000 Hz becomes 779.22 Hz for GPS and 777.78 Hz for GLONASS.
constexpr double kGlonassRatio = 7.0 / 9.0;
// Quantisation of the RT27 fields (half a step each way) plus float rounding.
const double kRangeTol = std::ldexp(1.0, -8);                            // 2^-7 m
// Outside the C/A block the code travels as a difference from the C/A range, so two rounding
// errors can add up: 0.0039 m from the C/A field and 0.0020 m from the difference, 0.0059 m in
// all.
const double kL2RangeTol = std::ldexp(1.0, -8) + std::ldexp(1.0, -9);    // + 2^-8 m
const double kPhaseTol = std::ldexp(1.0, -16) + 1e-7;                    // 2^-15 cycles
// The extra 1e-3 covers storage as float, whose steps are about 0.0005 Hz for values between 4096
// and 8192 Hz.
const double kDopplerTol = std::ldexp(1.0, -9) + 1e-3;                   // 2^-8 Hz, float
const double kSnrTol = 0.05 + 1e-4;                                      // 0.1 dB-Hz

constexpr std::uint8_t kSatTypeSbas = 1;

// The observations of one signal of one satellite, as the file has them.
struct SignalObs {
    // A missing observation is told by its present flag, not by a zero value, so test the flag
    // before using the value.
    RinexObsValue code, phase, doppler, snr;
    bool Any() const { return code.present || phase.present || doppler.present || snr.present; }
};

// The argument is the band digit and the attribute letter without the observation type: "1C" looks
// up C1C, L1C, D1C and S1C.
SignalObs Signal(const RinexObsFile& f, const RinexSatObs& s, const char* band_attr) {
    const std::string t(band_attr);
    return {f.Value(s, "C" + t), f.Value(s, "L" + t), f.Value(s, "D" + t), f.Value(s, "S" + t)};
}

// The receiver's slip counters: one per satellite and signal, counted on
// where the file marks a loss of lock.
class SlipCounters {
public:
    // Call this once per signal and epoch: every call with a marked phase counts, so a second call
    // would report the same loss twice. A counter starts at 0, because the map creates it zeroed,
    // and wraps from 255 to 0.
    std::uint8_t Next(char system, int prn, int signal, const RinexObsValue& phase) {
        std::uint8_t& c = counters_[std::make_tuple(system, prn, signal)];
        // Bit 0 of the loss-of-lock indicator marks the slip. A value of 1 or 3 counts, a value of
        // 2 does not, and a missing phase leaves the counter as it was.
        if (phase.present && (phase.lli & 1)) ++c;
        return c;
    }

private:
    std::map<std::tuple<char, int, int>, std::uint8_t> counters_;
};

// Must stay the same condition as in SlipCounters::Next: status 1 is expected in exactly those
// epochs in which the counter sent moves on.
bool Slip(const RinexObsValue& phase) { return phase.present && (phase.lli & 1); }

// What one decoded signal must hold.
struct ExpectedSignal {
    // Signal index that is added to the first column of each kind of value. For signal 2 the
    // status is in column 7, the range in 17, the phase in 22, the Doppler in 27 and the SNR in
    // 32.
    int s = -1;
    bool has_range = false;
    double range = 0.0, range_tol = 0.0;
    double phase = 0.0;
    // Remains 255 for a signal without phase; with a phase it becomes 0, or 1 after a slip.
    int status = 255;
    double doppler = 0.0;
    double snr = 0.0;
};

// Filled in parallel with the simulated satellite. The position in the list of expected satellites
// is the slot in the decoded epoch, while channel may differ from it.
struct ExpectedSat {
    std::string name;
    int number = 0, channel = 0, l2_mode = 0, obs_set = 7;
    std::vector<ExpectedSignal> signals;
    // Set once an L1 block was sent. Signal 1, for which no block is ever sent, must then read as
    // range 0 and status 255.
    bool clears_signal1 = false;
};

// Builds the block to encode and, from the same observations, what the decoder must return for it.
// The signal index and the Doppler in x are left to the caller, since the Doppler of the other
// signals depends on L1. The parameter ca is the C/A code of the same satellite.
sim::Rt27Block Rt27Block(std::uint8_t block_type, std::uint8_t track, const SignalObs& o,
                         const RinexObsValue& ca, std::uint8_t counter, ExpectedSignal* x) {
    sim::Rt27Block b;
    b.blockType = block_type;
    b.trackType = track;
    b.flags = 0;
    b.snr = o.snr.present ? o.snr.value : 0.0;
    x->snr = b.snr;
    // The L1 block with track type 0 carries the full range and the Doppler; any other block
    // carries a range difference and no Doppler.
    const bool is_ca = block_type == sim::kBlockL1 && track == 0;
    if (is_ca) {
        b.range = o.code.present ? o.code.value : 0.0;
        if (o.code.present) b.flags |= sim::kRangeValid;
        x->range = b.range;
        x->range_tol = kRangeTol;
        if (o.doppler.present) {
            b.flags |= sim::kDopplerPresent;
            b.doppler = o.doppler.value;
        }
    } else {
        // A difference needs the C/A range it is taken from.
        const bool valid = o.code.present && ca.present;
        // With C/A at 22000000.00 m and this code at 22000003.25 m the field holds 3.25. If either
        // code is missing, the range is sent as invalid and 0 is expected, even where the file has
        // this signal's code.
        b.range = valid ? o.code.value - ca.value : 0.0;
        if (valid) b.flags |= sim::kRangeValid;
        x->range = valid ? o.code.value : 0.0;
        x->range_tol = kL2RangeTol;
    }
    x->has_range = true;
    // Without a phase neither phase flag is set, and x keeps its defaults of phase 0 and status
    // 255.
    if (o.phase.present) {
        b.flags |= sim::kPhaseValid | sim::kPhaseTracked;
        b.phase = -o.phase.value;  // the receiver's sign: the decoder negates
        x->phase = o.phase.value;
        x->status = Slip(o.phase) ? 1 : 0;
    }
    // No slip flag is set in the block, so a change of this counter is the one sign of a slip that
    // the decoder gets.
    b.slipCounter = counter;
    return b;
}

void ExpectNear(double got, double want, double tol, const std::string& what) {
    EXPECT_NEAR(got, want, tol) << what;
}

}  // namespace

// One harness serves the whole hour, because a slip shows as a change of counter from one epoch to
// the next. Each pass builds the record and the expected satellites side by side, feeds the record
// and compares the one epoch that must come out.
TEST(RinexRoundtrip, Rt27EpochsMatchTheFile) {
    QV_REQUIRE_SHARED(path, kFile);
    RinexObsFile f;
    std::string error;
    ASSERT_TRUE(f.Read(path, &error)) << error;
    ASSERT_EQ(f.epochs.size(), 120u);
    ASSERT_EQ(f.epochs[0].gps_week, 2111);
    ASSERT_EQ(f.epochs[0].seconds_of_week, 345600.0);

    QuevlanHarness h;
    SlipCounters slips;
    int satellites_compared = 0, values_compared = 0;
    for (std::size_t n = 0; n < f.epochs.size(); ++n) {
        const RinexObsEpoch& fe = f.epochs[n];
        SCOPED_TRACE(::testing::Message() << "epoch " << n << " at " << fe.seconds_of_week);
        sim::Rt27Epoch e;
        e.week = static_cast<std::uint16_t>(fe.gps_week);
        // Rounded rather than cut off, so that a product just below a whole millisecond does not
        // lose one.
        e.receiveTimeMs = static_cast<std::uint32_t>(std::lround(fe.seconds_of_week * 1000.0));
        std::vector<ExpectedSat> expected;
        for (const RinexSatObs& s : fe.satellites) {
            // Counts the satellites already in the record, including those the decoder will drop.
            // A GPS satellite behind one SBAS satellite has channel 1 although it is decoded into
            // slot 0.
            const int j = static_cast<int>(e.satellites.size());
            sim::Rt27Satellite sat;
            ExpectedSat x;
            x.name = std::string(1, s.system) + std::to_string(s.prn);
            x.channel = j;
            const SignalObs l1 = Signal(f, s, "1C");
            bool has_data = false;
            // A signal without observations gets no block, no expectation and no step of its slip
            // counter. L1 has to be added first, because it sets l2_mode to 3 and a later signal 2
            // block overwrites that.
            auto add = [&](std::uint8_t block_type, std::uint8_t track, int signal, const SignalObs& o) {
                if (!o.Any()) return;
                ExpectedSignal xs;
                xs.s = signal;
                sat.blocks.push_back(
                    Rt27Block(block_type, track, o, l1.code, slips.Next(s.system, s.prn, signal, o.phase), &xs));
                // Range or phase makes the satellite one to expect; SNR or Doppler alone does not.
                has_data = has_data || (sat.blocks.back().flags & (sim::kRangeValid | sim::kPhaseValid));
                if (signal == 0) {
                    xs.doppler = o.doppler.present ? o.doppler.value : 0.0;
                    x.l2_mode = 3;
                    x.clears_signal1 = true;
                } else {
                    xs.doppler = l1.doppler.present
                                     ? l1.doppler.value * (s.system == 'R' ? kGlonassRatio : kRatio)
                                     : 0.0;
                    // Track type 1, used here for GLONASS, gives mode 0 and the GPS track type 2
                    // gives mode 2. Signal 3 leaves the mode as L1 set it.
                    if (signal == 2) x.l2_mode = track == 1 ? 0 : 2;
                }
                x.signals.push_back(xs);
            };
            if (s.system == 'G') {
                sat.satelliteId = static_cast<std::uint8_t>(s.prn);
                x.number = s.prn;
                add(sim::kBlockL1, 0, 0, l1);
                add(sim::kBlockL2, 2, 2, Signal(f, s, "2W"));
                add(sim::kBlockL2, 4, 3, Signal(f, s, "2L"));
            } else if (s.system == 'R') {
                int k = 0;
                ASSERT_TRUE(f.GlonassFrequency(s.prn, &k)) << x.name;
                sat.satelliteId = static_cast<std::uint8_t>(s.prn);
                sat.satelliteType = sim::kSatTypeGlonass;
                // Frequency numbers can be negative: -4 becomes 252 in the cast. The expected
                // channel is therefore read back from the field rather than taken from k.
                sat.channel = static_cast<std::uint8_t>(k);
                // GLONASS numbers follow on after 37: slot 1 is expected as 38 and slot 24 as 61.
                x.number = s.prn + 37;
                x.channel = sat.channel;
                add(sim::kBlockL1, 0, 0, l1);
                add(sim::kBlockL2, 1, 2, Signal(f, s, "2P"));
            } else if (s.system == 'S') {
                // Read and not kept. A geostationary range does not fit the
                // 4-byte C/A field; the phase alone gives the block data.
                sat.satelliteId = static_cast<std::uint8_t>(100 + s.prn);
                sat.satelliteType = kSatTypeSbas;
                SignalObs o = l1;
                // Changes the copy alone. The phase in it still makes add() set has_data, which is
                // why the flag is cleared again afterwards.
                o.code.present = false;
                add(sim::kBlockL1, 0, 0, o);
                has_data = false;
            } else {
                // Leaves before the satellite is added, so satellites of other systems take no
                // channel in the record.
                continue;
            }
            // Added to the record even when nothing is expected back, so the decoder has to drop
            // it by itself.
            e.satellites.push_back(sat);
            if (has_data) expected.push_back(x);
        }

        const std::size_t before = h.epochs.size();
        h.Feed(sim::Rt27Packets(e, static_cast<std::uint8_t>(n)));
        ASSERT_EQ(h.epochs.size(), before + 1);
        const EPO_DATA& d = h.epochs.back();
        unsigned short week = 0;
        double sow = 0;
        d.ReadGPSTime(week, sow);
        EXPECT_EQ(week, fe.gps_week);
        EXPECT_EQ(sow, fe.seconds_of_week);
        // Has to stop the test on a mismatch: the loop below reads one slot per expected
        // satellite.
        ASSERT_EQ(static_cast<std::size_t>(d.ReadUint8Epo(1)), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const ExpectedSat& x = expected[i];
            const int k = static_cast<int>(i);
            SCOPED_TRACE(x.name);
            EXPECT_EQ(d.ReadUint8Obs(4, k), x.number);
            EXPECT_EQ(d.ReadUint8Obs(36, k), x.channel);
            EXPECT_EQ(d.ReadUint8Obs(0, k), 7);
            EXPECT_EQ(d.ReadUint8Obs(35, k), x.l2_mode);
            if (x.clears_signal1) {
                EXPECT_EQ(d.ReadDoubleObs(16, k), 0.0);
                EXPECT_EQ(d.ReadUint8Obs(6, k), 255);
            }
            for (const ExpectedSignal& xs : x.signals) {
                const std::string sig = " signal " + std::to_string(xs.s);
                ExpectNear(d.ReadDoubleObs(15 + xs.s, k), xs.range, xs.range_tol, "range" + sig);
                ExpectNear(d.ReadDoubleObs(20 + xs.s, k), xs.phase, kPhaseTol, "phase" + sig);
                ExpectNear(d.ReadFloatObs(25 + xs.s, k), xs.doppler, kDopplerTol, "Doppler" + sig);
                ExpectNear(d.ReadFloatObs(30 + xs.s, k), xs.snr, kSnrTol, "SNR" + sig);
                EXPECT_EQ(d.ReadUint8Obs(5 + xs.s, k), xs.status) << "status" << sig;
                values_compared += 5;
            }
            ++satellites_compared;
        }
    }
    // The only reports: epochs of more than 24 satellites, and SBAS PRN 144
    // (S44), which lies above the record's highest satellite ID of 140.
    for (const Report& r : h.reports().Reports()) {
        // Any other report fails the test and is printed with its text.
        EXPECT_TRUE(r.text.find("over limit 24 Sat") != std::string::npos ||
                    r.text == "Invalid Satellite Id: 144")
            << r.text;
    }
    // Guards against a test that passes because it compared next to nothing: 2000 satellites over
    // 120 epochs are about 17 per epoch, and 20000 values at five per signal are 4000 signals.
    EXPECT_GT(satellites_compared, 2000);
    EXPECT_GT(values_compared, 20000);
}

// The GPS L1 and L2 P(Y) observations as RT17, expanded with extensions.
TEST(RinexRoundtrip, Rt17EpochsMatchTheFile) {
    QV_REQUIRE_SHARED(path, kFile);
    RinexObsFile f;
    std::string error;
    ASSERT_TRUE(f.Read(path, &error)) << error;
    ASSERT_EQ(f.epochs.size(), 120u);

    QuevlanHarness h;
    // The simulated epoch is given a time but no week, so the harness has to supply the week
    // before the first record.
    h.SetWeek(static_cast<unsigned short>(f.epochs[0].gps_week));
    SlipCounters slips;
    std::map<int, bool> l1_gap;  // the last epoch of the satellite had no L1 phase
    int satellites_compared = 0;
    for (std::size_t n = 0; n < f.epochs.size(); ++n) {
        const RinexObsEpoch& fe = f.epochs[n];
        SCOPED_TRACE(::testing::Message() << "epoch " << n << " at " << fe.seconds_of_week);
        sim::Rt17Epoch e;
        e.concise = false;
        e.extension = true;
        e.receiveTimeMs = fe.seconds_of_week * 1000.0;
        struct Expected {
            int prn;
            SignalObs l1, l2;
            bool l1_slip, l2_slip;
        };
        std::vector<Expected> expected;
        for (const RinexSatObs& s : fe.satellites) {
            if (s.system != 'G') continue;
            const SignalObs l1 = Signal(f, s, "1C"), l2 = Signal(f, s, "2W");
            // Without the L1 code the record has nothing to hold the satellite.
            if (!l1.code.present) continue;
            // A thirteenth satellite would make the decoder refuse the whole epoch, so more than
            // 12 in the file must stop the test here.
            ASSERT_LT(e.satellites.size(), 12u) << "RT17 holds 12 satellites";
            sim::Rt17Satellite sat;
            sat.prn = static_cast<std::uint8_t>(s.prn);
            sat.l1PhaseValid = l1.phase.present;
            sat.l1.snr = l1.snr.present ? l1.snr.value : 0.0;
            sat.l1.pseudorange = l1.code.value;
            sat.l1.phase = l1.phase.present ? -l1.phase.value : 0.0;
            sat.l1.doppler = l1.doppler.present ? l1.doppler.value : 0.0;
            // Any L2 observation brings the L2 block, while the range flag depends on the code
            // alone. A block with SNR or phase but an invalid range is therefore possible.
            sat.l2Present = l2.Any();
            sat.l2SignalIndexBit = true;  // signal index 2
            sat.l2RangeValid = l2.code.present;
            sat.l2.snr = l2.snr.present ? l2.snr.value : 0.0;
            sat.l2.phase = l2.phase.present ? -l2.phase.value : 0.0;
            sat.l2.rangeMinusL1 = l2.code.present ? l2.code.value - l1.code.value : 0.0;
            sat.extension.l1SlipCounter = slips.Next('G', s.prn, 0, l1.phase);
            sat.extension.l2SlipCounter = slips.Next('G', s.prn, 2, l2.phase);
            // RT17 has no phase-tracked bit: while the L1 phase is missing the
            // decoder counts the slip counter as 1, so the phase's return is
            // a slip unless the counter is 1 just then.
            const bool returned = l1_gap[s.prn] && sat.extension.l1SlipCounter != 1;
            expected.push_back({s.prn, l1, l2, Slip(l1.phase) || returned, Slip(l2.phase)});
            // Must come after the gap has been used for this epoch, or it would describe the
            // current epoch instead of the last one.
            l1_gap[s.prn] = !l1.phase.present;
            e.satellites.push_back(sat);
        }

        const std::size_t before = h.epochs.size();
        h.Feed(sim::Rt17Packets(e, static_cast<std::uint8_t>(n)));
        ASSERT_EQ(h.epochs.size(), before + 1);
        const EPO_DATA& d = h.epochs.back();
        EXPECT_EQ(static_cast<std::size_t>(d.ReadUint8Epo(1)), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const Expected& x = expected[i];
            const int k = static_cast<int>(i);
            SCOPED_TRACE(x.prn);
            EXPECT_EQ(d.ReadUint8Obs(4, k), x.prn);
            // Every satellite sent is kept here, so channel and slot agree, unlike in the RT27
            // test.
            EXPECT_EQ(d.ReadUint8Obs(36, k), k);
            const bool l2 = x.l2.Any();
            EXPECT_EQ(d.ReadUint8Obs(0, k), l2 ? 5 : 1);
            EXPECT_EQ(d.ReadUint8Obs(35, k), l2 ? 2 : 3);
            // L1: doubles, carried exactly; the SNR as a whole number.
            EXPECT_EQ(d.ReadDoubleObs(15, k), x.l1.code.value);
            EXPECT_EQ(d.ReadDoubleObs(20, k), x.l1.phase.present ? x.l1.phase.value : 0.0);
            EXPECT_EQ(d.ReadUint8Obs(5, k), x.l1.phase.present ? (x.l1_slip ? 1 : 0) : 255);
            const double d1 = x.l1.doppler.present ? x.l1.doppler.value : 0.0;
            EXPECT_EQ(d.ReadFloatObs(25, k), static_cast<float>(d1));
            // Expected even without an L2 block, because the value is derived from the L1 Doppler.
            EXPECT_FLOAT_EQ(d.ReadFloatObs(27, k), static_cast<float>(d1 * kRatio));
            // Rounds halves up: 45.3 gives 45 and 45.5 gives 46.
            EXPECT_EQ(d.ReadFloatObs(30, k), std::floor((x.l1.snr.present ? x.l1.snr.value : 0.0) + 0.5));
            // L2: the code as L1 plus the difference; without valid L2 code
            // the L2 phase is not taken.
            const bool l2_code = l2 && x.l2.code.present;
            const bool l2_phase = l2_code && x.l2.phase.present;
            // Subtracting L1 and adding it again can cost a few units in the last place, about
            // 4e-9 m each at 22000000 m, so this value is not compared exactly.
            EXPECT_NEAR(d.ReadDoubleObs(17, k), l2_code ? x.l2.code.value : 0.0, 1e-6);
            EXPECT_EQ(d.ReadDoubleObs(22, k), l2_phase ? x.l2.phase.value : 0.0);
            EXPECT_EQ(d.ReadUint8Obs(7, k), l2_phase ? (x.l2_slip ? 1 : 0) : 255);
            if (l2) {
                EXPECT_EQ(d.ReadFloatObs(32, k), std::floor((x.l2.snr.present ? x.l2.snr.value : 0.0) + 0.5));
            }
            ++satellites_compared;
        }
    }
    EXPECT_TRUE(h.reports().Reports().empty());
    EXPECT_GT(satellites_compared, 1000);
}
