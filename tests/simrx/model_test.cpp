#include "simrx/model.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using simrx::EpochTruth;
using simrx::GpsTime;
using simrx::ObservationModel;
using simrx::Signal;

const GpsTime kStart{2111, 345600.0};

simrx::ModelConfig Quiet() {
    simrx::ModelConfig c;
    c.noise = false;
    c.slipsPerHour = 0.0;
    return c;
}

// Doppler is minus the rate of the phase (and so of the range with both
// clocks): checked against the phases one second either side.
TEST(ObservationModel, DopplerFollowsThePhaseRate) {
    ObservationModel m(Quiet());
    const GpsTime t = simrx::Add(kStart, 1800.0);
    const auto before = m.Observe(simrx::Add(t, -1.0), 0.0, true);
    const auto now = m.Observe(t, 0.0, true);
    const auto after = m.Observe(simrx::Add(t, 1.0), 0.0, true);
    int checked = 0;
    for (const auto& s : now->satellites) {
        const auto* b = before->Find(s.id);
        const auto* a = after->Find(s.id);
        if (!a || !b) continue;
        for (const auto& sig : s.signals) {
            const double rate = (a->Find(sig.signal)->phase - b->Find(sig.signal)->phase) / 2.0;
            EXPECT_NEAR(sig.doppler, -rate, 0.01) << s.id.number << " " << simrx::SignalName(sig.signal);
            EXPECT_LT(std::fabs(sig.doppler), 6000.0);
            ++checked;
        }
    }
    EXPECT_GT(checked, 30);
}

// Phase is range over wavelength plus a whole ambiguity; code and phase
// see the same geometry and clocks, and the ionosphere with opposite signs
// scaled by the square of the frequency ratio.
TEST(ObservationModel, PhaseAndCodeAgreeWithTheRange) {
    ObservationModel m(Quiet());
    const auto e = m.Observe(simrx::Add(kStart, 600.0), 0.0, true);
    ASSERT_TRUE(e);
    for (const auto& s : e->satellites) {
        const auto* l1 = s.Find(Signal::kL1CA);
        ASSERT_NE(l1, nullptr);
        EXPECT_EQ(l1->ambiguity, std::floor(l1->ambiguity));
        std::vector<double> iono;
        for (const auto& sig : s.signals) {
            const double lambda = simrx::kSpeedOfLight / sig.frequency;
            const double phaseRange = (sig.phase - sig.ambiguity) * lambda;
            // Both carry the geometric range and the clocks; what is left is
            // the troposphere, the ionosphere and the group delay.
            const double clocks = simrx::kSpeedOfLight * (e->clockOffset - s.clockOffset);
            EXPECT_NEAR(phaseRange - sig.geometricRange - clocks, 0.0, 60.0);
            EXPECT_GT(sig.geometricRange, 19'000e3);
            EXPECT_LT(sig.geometricRange, 26'000e3);
            iono.push_back((sig.pseudorange - phaseRange) / 2.0 * (sig.frequency / simrx::kL1) *
                           (sig.frequency / simrx::kL1));
        }
        // The same L1 ionosphere from every signal (group delay aside, which is
        // below a metre).
        for (double v : iono) EXPECT_NEAR(v, iono.front(), 3.0) << s.id.number;
        EXPECT_GT(iono.front(), 0.0);
    }
    // GLONASS carriers follow their channel.
    for (const auto& s : e->satellites) {
        if (s.id.system != simrx::System::kGlonass) continue;
        EXPECT_DOUBLE_EQ(s.Find(Signal::kL1CA)->frequency, 1602e6 + 0.5625e6 * s.glonassChannel);
        EXPECT_DOUBLE_EQ(s.Find(Signal::kL2CA)->frequency, 1246e6 + 0.4375e6 * s.glonassChannel);
    }
}

TEST(ObservationModel, SignalStrengthGrowsWithElevation) {
    ObservationModel m(Quiet());
    const auto e = m.Observe(kStart, 0.0, false);
    const simrx::SatelliteTruth* low = nullptr;
    const simrx::SatelliteTruth* high = nullptr;
    for (const auto& s : e->satellites) {
        if (!low || s.elevation < low->elevation) low = &s;
        if (!high || s.elevation > high->elevation) high = &s;
    }
    ASSERT_TRUE(low && high && high->elevation - low->elevation > 30.0);
    EXPECT_GT(high->Find(Signal::kL1CA)->snr, low->Find(Signal::kL1CA)->snr + 5.0);
    EXPECT_GT(high->Find(Signal::kL1CA)->snr, high->Find(Signal::kL2P)->snr);
}

// A slip moves the ambiguity by whole cycles and counts on; between slips
// the ambiguity stays put.
TEST(ObservationModel, CycleSlipsCountAndMoveTheAmbiguity) {
    simrx::ModelConfig c = Quiet();
    c.slipsPerHour = 360.0;  // one every ten seconds per signal
    ObservationModel m(c);
    int slips = 0, steady = 0;
    std::optional<EpochTruth> prev;
    for (int k = 0; k < 60; ++k) {
        auto e = m.Observe(simrx::Add(kStart, k), 10.0, true);
        if (prev) {
            for (const auto& s : e->satellites) {
                const auto* p = prev->Find(s.id);
                if (!p) continue;
                for (const auto& sig : s.signals) {
                    const auto* q = p->Find(sig.signal);
                    const double jump = sig.ambiguity - q->ambiguity;
                    EXPECT_EQ(jump, std::round(jump));
                    if (sig.slipCounter != q->slipCounter) {
                        EXPECT_EQ(static_cast<std::uint8_t>(q->slipCounter + 1), sig.slipCounter);
                        EXPECT_NE(jump, 0.0);
                        ++slips;
                    } else {
                        EXPECT_EQ(jump, 0.0);
                        ++steady;
                    }
                }
            }
        }
        prev = std::move(e);
    }
    EXPECT_GT(slips, 50);
    EXPECT_GT(steady, slips);
}

// The same seed gives the same values whatever was asked before; another
// seed gives other noise.
TEST(ObservationModel, DeterministicBySeed) {
    simrx::ModelConfig c;
    c.slipsPerHour = 30.0;
    ObservationModel a(c), b(c);
    const GpsTime t = simrx::Add(kStart, 300.0);
    b.Observe(simrx::Add(kStart, 100.0), 10.0, true);  // b has been asked something else first
    const auto ea = a.Observe(t, 10.0, true), eb = b.Observe(t, 10.0, true);
    ASSERT_EQ(ea->satellites.size(), eb->satellites.size());
    for (std::size_t i = 0; i < ea->satellites.size(); ++i)
        for (std::size_t k = 0; k < ea->satellites[i].signals.size(); ++k) {
            EXPECT_EQ(ea->satellites[i].signals[k].pseudorange, eb->satellites[i].signals[k].pseudorange);
            EXPECT_EQ(ea->satellites[i].signals[k].phase, eb->satellites[i].signals[k].phase);
            EXPECT_EQ(ea->satellites[i].signals[k].slipCounter, eb->satellites[i].signals[k].slipCounter);
        }
    c.seed = 2;
    ObservationModel other(c);
    const auto eo = other.Observe(t, 10.0, true);
    EXPECT_NE(eo->satellites[0].signals[0].pseudorange, ea->satellites[0].signals[0].pseudorange);
}

TEST(ObservationModel, EpochsOnTheIntervalGrid) {
    ObservationModel m({});
    struct Case {
        GpsTime after;
        std::int64_t interval;
        double expected;
    };
    const std::vector<Case> cases = {
        {{2111, 345600.0}, 1000, 345601.0},
        {{2111, 345599.9995}, 1000, 345600.0},
        {{2111, 345600.05}, 100, 345600.1},
        {{2111, 604799.5}, 1000, 0.0},  // into the next week
        {{2111, 345607.0}, 30000, 345630.0},
    };
    for (const Case& k : cases) {
        const auto t = m.NextEpoch(k.after, k.interval);
        ASSERT_TRUE(t);
        EXPECT_NEAR(t->sow, k.expected, 1e-9) << k.after.sow;
    }
    EXPECT_EQ(m.NextEpoch({2111, 604799.5}, 1000)->week, 2112);
    EXPECT_FALSE(m.NextEpoch(kStart, 0));
}

}  // namespace
