#include "simrx/constellation.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sim/be_reader.h"
#include "simrx/gps_time.h"
#include "simrx/model.h"
#include "support/broadcast_orbit.h"

namespace {

using simrx::Constellation;
using simrx::GpsTime;
using simrx::System;

constexpr double kPi = 3.1415926535898;
const GpsTime kRef{2111, 0.0};
const GpsTime kStart{2111, 345600.0};

TEST(Constellation, OrbitRadiiAndCounts) {
    const Constellation c = Constellation::Nominal(kRef);
    int gps = 0, glonass = 0;
    for (const simrx::Satellite& s : c.Satellites()) {
        (s.id.system == System::kGps ? gps : glonass)++;
        const double expected = s.id.system == System::kGps ? 26'560e3 : 25'508e3;
        // Within the swing of the eccentricity (and the radial harmonics).
        const double swing = expected * s.orbit.e + 1e3;
        for (double dt : {0.0, 3600.0, 86400.0, 400000.0}) {
            const double r = simrx::Norm(c.Position(s, simrx::Add(kStart, dt)));
            EXPECT_NEAR(r, expected, swing) << s.id.number;
        }
        if (s.id.system == System::kGlonass) {
            EXPECT_GE(s.glonassChannel, -7);
            EXPECT_LE(s.glonassChannel, 6);
        }
    }
    EXPECT_GE(gps, 31);
    EXPECT_LE(gps, 32);
    EXPECT_EQ(glonass, 24);
}

TEST(Constellation, VisibleFromTheDefaultSiteThroughADay) {
    simrx::ObservationModel m({});
    int least = 99, most = 0, gloLeast = 99;
    for (double dt = 0.0; dt < 86400.0; dt += 600.0) {
        const auto e = m.Observe(simrx::Add(kStart, dt), 10.0, true);
        ASSERT_TRUE(e);
        int gps = 0, glo = 0;
        for (const auto& s : e->satellites) {
            EXPECT_GE(s.elevation, 10.0);
            (s.id.system == System::kGps ? gps : glo)++;
        }
        least = std::min(least, gps);
        most = std::max(most, gps);
        gloLeast = std::min(gloLeast, glo);
    }
    EXPECT_GE(least, 7);
    EXPECT_LE(most, 13);
    EXPECT_GE(least + most, 16);  // typically 8 to 12
    EXPECT_GE(gloLeast, 4);
}

// The ephemeris a receiver hands out, read back from its packet and put
// through the broadcast user algorithm, gives the satellite where the
// model has it: the recorded orbits and the ephemerides agree.
TEST(Constellation, EphemerisReproducesTheOrbit) {
    const Constellation c = Constellation::Nominal(kRef);
    using simtest::BeF64;
    using simtest::BeU;
    for (const simrx::Satellite& s : c.Satellites()) {
        if (s.id.system != System::kGps) continue;
        for (double dt : {0.0, 5000.0, 200000.0}) {
            const GpsTime now = simrx::Add(kStart, dt);
            const auto d = simtest::Unframe(sim::Packet55hEphemeris(c.Ephemeris(s, now))).data;
            ASSERT_EQ(d.size(), 176u);
            testsupport::BroadcastElements el;
            el.toe = static_cast<double>(BeU(d, 16, 4));
            el.Crs = BeF64(d, 52);
            el.DeltaN = BeF64(d, 60) * kPi;
            el.M0 = BeF64(d, 68) * kPi;
            el.Cuc = BeF64(d, 76) * kPi;
            el.e = BeF64(d, 84);
            el.Cus = BeF64(d, 92) * kPi;
            el.A = BeF64(d, 100) * BeF64(d, 100);
            el.Cic = BeF64(d, 108) * kPi;
            el.Omega0 = BeF64(d, 116) * kPi;
            el.Cis = BeF64(d, 124) * kPi;
            el.i0 = BeF64(d, 132) * kPi;
            el.Crc = BeF64(d, 140);
            el.omega = BeF64(d, 148) * kPi;
            el.OmegaDot = BeF64(d, 156) * kPi;
            el.IDOT = BeF64(d, 164) * kPi;
            // Across the fit interval of the data set.
            for (double off : {-5400.0, 0.0, 5400.0}) {
                const GpsTime t = simrx::Add(simrx::Constellation::EphemerisToe(now), off);
                const auto truth = c.Position(s, t);
                const auto got = testsupport::EphemerisPosition(el, t.Normalised().sow);
                EXPECT_NEAR(got[0], truth[0], 0.01) << s.id.number << " " << dt << " " << off;
                EXPECT_NEAR(got[1], truth[1], 0.01);
                EXPECT_NEAR(got[2], truth[2], 0.01);
            }
            // The clock terms give the clock the observations carry.
            const double toc = static_cast<double>(BeU(d, 12, 4));
            const GpsTime t = simrx::Add(now, 100.0);
            double tk = t.Normalised().sow - toc;
            if (tk < -302400.0) tk += simrx::kSecondsPerWeek;
            const double broadcast = BeF64(d, 44) + BeF64(d, 36) * tk + BeF64(d, 28) * tk * tk;
            double E = 0.0;
            simrx::OrbitPosition(s.orbit, t, &E);
            const double rel = simrx::kRelativityF * s.orbit.e * s.orbit.sqrtA * std::sin(E);
            EXPECT_NEAR(broadcast + rel, c.ClockOffset(s, t), 1e-12);
        }
    }
}

TEST(Constellation, GlonassEphemerisIntegratesAlongTheOrbit) {
    using simrx::operator-;
    const Constellation c = Constellation::Nominal(kRef);
    for (const simrx::Satellite& s : c.Satellites()) {
        if (s.id.system != System::kGlonass) continue;
        const auto g = Constellation::GlonassReference(simrx::Add(kStart, 1234.0));
        const sim::GlonassEphemeris e = c.GlonassEphemeris(s, simrx::Add(kStart, 1234.0));
        EXPECT_EQ(e.timeIndex, g.index);
        EXPECT_EQ(e.timeIndex % 2, 0);
        for (double dt : {-900.0, 900.0}) {
            const auto got = simrx::GlonassPropagate(e.position, e.velocity, e.acceleration, dt);
            const auto truth = c.Position(s, simrx::Add(g.tb, dt));
            EXPECT_LT(simrx::Norm(got - truth), 5.0) << s.id.number;
        }
    }
}

TEST(Constellation, GlonassReferenceTimeOnMoscowDays) {
    struct Case {
        GpsTime now;
        int dayOfYear, index;
        double tbSow;
    };
    // 2020-06-25 00:00 GPS is 03:00 Moscow time less the 18 leap seconds.
    const std::vector<Case> cases = {
        {{2111, 345600.0}, 177, 12, 345600.0 - 10800 + 18 + 10800},
        {{2111, 345600.0 + 20 * 3600}, 177, 92, 345600.0 + 20 * 3600 + 18},
        {{2111, 345600.0 + 21 * 3600 - 300}, 178, 0, 345600.0 + 21 * 3600 + 18},
    };
    for (const Case& k : cases) {
        const auto g = Constellation::GlonassReference(k.now);
        EXPECT_EQ(g.dayOfYear, k.dayOfYear) << k.now.sow;
        EXPECT_EQ(g.index, k.index) << k.now.sow;
        EXPECT_NEAR(g.tb.sow, k.tbSow, 1e-6) << k.now.sow;
    }
}

}  // namespace
