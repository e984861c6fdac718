// Broadcast orbits of the quality check against independent checks: each
// GLONASS state vector carried 15 minutes forward meets the next record
// carried 15 minutes back; the positions explain the real pseudoranges of
// both systems with one receiver clock; a code position from the real
// file's first epoch lies on the header's position.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "qc/glonass_orbit.h"
#include "qc/gps_orbit.h"
#include "qc/qc.h"
#include "support/shared_data.h"

namespace {

using quevlan::qc::GlonassOrbits;
using quevlan::qc::GpsOrbits;

constexpr const char* kEsbc = "rinex/ESBC00DNK_R_20201770000_01H_30S_GRS.rnx";
constexpr const char* kNav = "rinex/ESBC00DNK_R_20201770000_01D_GRS_MN.rnx";
constexpr double kC = 299792458.0;

double Distance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// Every pair of records 30 minutes apart: the two integrations meet at
// the midpoint. A wrong sign of the Coriolis term, a missing J2 or a unit
// slip in the accelerations puts them kilometres apart.
TEST(GlonassOrbit, ConsecutiveRecordsMeetHalfWay) {
    QV_REQUIRE_SHARED(nav, kNav);
    GlonassOrbits orbits;
    std::string error;
    ASSERT_TRUE(orbits.Read(nav, error)) << error;
    ASSERT_GE(orbits.Satellites().size(), 20u);
    int pairs = 0;
    double worst = 0;
    for (int slot : orbits.Satellites()) {
        // Records of the slot, taken in time order through Find.
        std::vector<const quevlan::qc::GlonassEphemeris*> recs;
        for (int k = 0; k < 48; ++k) {
            const double t0 = quevlan::qc::CivilToSeconds(2020, 6, 24, 23, 15, 0) + 18 + 1800.0 * k;
            const auto* e = orbits.Find(slot, t0);
            if (e && std::fabs(e->toe_abs - t0) < 1 && (recs.empty() || recs.back() != e)) recs.push_back(e);
        }
        for (std::size_t i = 1; i < recs.size(); ++i) {
            if (recs[i]->toe_abs - recs[i - 1]->toe_abs != 1800.0) continue;
            const double mid = recs[i - 1]->toe_abs + 900.0;
            const double d =
                Distance(quevlan::qc::GlonassPosition(*recs[i - 1], mid), quevlan::qc::GlonassPosition(*recs[i], mid));
            worst = std::max(worst, d);
            ++pairs;
        }
    }
    EXPECT_GT(pairs, 50);
    EXPECT_LT(worst, 20.0) << "metres between two records at their midpoint";
    std::printf("[ figures  ] %d pairs of GLONASS records, at most %.1f m apart half way\n", pairs, worst);
}

// A satellite followed step by step (as the check does, epoch after
// epoch, forwards and back) lands where one integration from tb does.
TEST(GlonassOrbit, FollowingASatelliteEqualsIntegratingFromItsRecord) {
    QV_REQUIRE_SHARED(nav, kNav);
    GlonassOrbits orbits;
    std::string error;
    ASSERT_TRUE(orbits.Read(nav, error)) << error;
    const int slot = orbits.Satellites().front();
    const double start = quevlan::qc::CivilToSeconds(2020, 6, 25, 0, 0, 0);
    quevlan::qc::GlonassTrack track;
    double worst = 0;
    int n = 0;
    for (double dt : {0.0, 30.0, 61.0, 900.0, 1799.0, 1800.0, 2400.0, 600.0, 3000.0}) {
        for (double t = start + dt; t < start + dt + 300; t += 30) {
            const auto* e = orbits.Find(slot, t);
            ASSERT_NE(e, nullptr);
            worst = std::max(worst, Distance(track.Position(*e, t), quevlan::qc::GlonassPosition(*e, t)));
            ++n;
        }
    }
    EXPECT_EQ(n, 90);
    EXPECT_LT(worst, 0.01) << "metres";
}

struct Epoch {
    double t = 0;
    std::map<std::string, double> c1;  // satellite -> band-1 C/A code, metres
    std::array<double, 3> header{};
};

// The first epoch's C1C of every GPS and GLONASS satellite, and the header position.
Epoch FirstEpoch(const std::string& path) {
    std::ifstream in(path);
    std::map<char, int> col;
    Epoch e;
    int left = -1;
    for (std::string l; std::getline(in, l);) {
        if (left < 0) {
            if (l.find("SYS / # / OBS TYPES") == 60 && l[0] != ' ') {
                for (int i = 0; i < 13; ++i) {
                    if (l.substr(7 + 4 * static_cast<std::size_t>(i), 3) == "C1C") col[l[0]] = i;
                }
            } else if (l.find("APPROX POSITION XYZ") == 60) {
                for (std::size_t i = 0; i < 3; ++i) e.header[i] = std::stod(l.substr(14 * i, 14));
            } else if (l[0] == '>') {
                e.t = quevlan::qc::CivilToSeconds(std::stoi(l.substr(2, 4)), std::stoi(l.substr(7, 2)),
                                                  std::stoi(l.substr(10, 2)), std::stoi(l.substr(13, 2)),
                                                  std::stoi(l.substr(16, 2)), std::stod(l.substr(19, 11)));
                left = std::stoi(l.substr(32, 3));
            }
            continue;
        }
        if (left-- == 0) break;
        const auto c = col.find(l[0]);
        if (c == col.end()) continue;
        const std::string f = l.substr(3 + 16 * static_cast<std::size_t>(c->second), 14);
        if (f.find_first_not_of(' ') != std::string::npos) e.c1[l.substr(0, 3)] = std::stod(f);
    }
    return e;
}

// Code minus geometric range, satellite clock restored: the same receiver
// clock (plus a few metres of atmosphere and the GLONASS-GPS time and bias
// offset) for every satellite of a system. A position a kilometre off
// spreads it by hundreds of metres.
TEST(BroadcastOrbits, PositionsExplainTheRealPseudorangesWithOneClock) {
    QV_REQUIRE_SHARED(obs, kEsbc);
    QV_REQUIRE_SHARED(nav, kNav);
    GpsOrbits gps;
    GlonassOrbits glo;
    std::string error;
    ASSERT_TRUE(gps.Read(nav, error)) << error;
    ASSERT_TRUE(glo.Read(nav, error)) << error;
    const Epoch e = FirstEpoch(obs);
    const quevlan::qc::Topocentric topo(e.header);
    std::map<char, std::vector<double>> clock;
    for (const auto& [id, p] : e.c1) {
        const double tt = e.t - p / kC;
        std::array<double, 3> pos{};
        double sat_clock = 0;
        const int prn = std::stoi(id.substr(1));
        if (id[0] == 'G') {
            const auto* eph = gps.Find(prn, e.t);
            if (!eph) continue;
            const auto st = output::GpsSatellite(eph->orbit, tt - eph->toe_abs, tt - eph->toc_abs);
            pos = st.position;
            sat_clock = st.clock;
        } else {
            const auto* eph = glo.Find(prn, e.t);
            if (!eph) continue;
            pos = quevlan::qc::GlonassPosition(*eph, tt);
            sat_clock = eph->clock_bias + eph->clock_drift * (tt - eph->toe_abs);
        }
        const double th = 7.2921151467e-5 * p / kC;
        pos = {pos[0] * std::cos(th) + pos[1] * std::sin(th), -pos[0] * std::sin(th) + pos[1] * std::cos(th), pos[2]};
        double el = 0, az = 0;
        topo.ElevationAzimuth(pos, el, az);
        if (el < 15) continue;  // the troposphere grows below
        clock[id[0]].push_back(p + kC * sat_clock - Distance(pos, e.header));
    }
    ASSERT_GE(clock['G'].size(), 5u);
    ASSERT_GE(clock['R'].size(), 5u);
    for (auto& [sys, v] : clock) {
        std::sort(v.begin(), v.end());
        EXPECT_LT(v.back() - v.front(), 15.0) << sys << ": spread of code minus range, metres";
    }
    // The systems' clocks agree to the inter-system offset: some metres.
    EXPECT_LT(std::fabs(clock['G'][clock['G'].size() / 2] - clock['R'][clock['R'].size() / 2]), 60.0);
}

// A code position from the first epoch's GPS ranges lands near the
// station's header position.
TEST(BroadcastOrbits, CodePositionOfTheRealEpochIsTheStation) {
    QV_REQUIRE_SHARED(obs, kEsbc);
    QV_REQUIRE_SHARED(nav, kNav);
    GpsOrbits gps;
    std::string error;
    ASSERT_TRUE(gps.Read(nav, error)) << error;
    const Epoch e = FirstEpoch(obs);
    std::vector<std::pair<int, double>> ranges;
    for (const auto& [id, p] : e.c1) {
        if (id[0] == 'G') ranges.emplace_back(std::stoi(id.substr(1)), p);
    }
    const auto pos = quevlan::qc::CodePosition(gps, e.t, ranges);
    ASSERT_TRUE(pos);
    // No atmosphere and satellites down to the horizon: tens of metres,
    // a ten-thousandth of a degree of elevation.
    EXPECT_LT(Distance(*pos, e.header), 100.0);
    // Too few satellites, or ranges that fit no point: none.
    EXPECT_FALSE(quevlan::qc::CodePosition(gps, e.t, {ranges.begin(), ranges.begin() + 4}));
    auto bad = ranges;
    bad[0].second += 5e5;
    EXPECT_FALSE(quevlan::qc::CodePosition(gps, e.t, bad));
}

}  // namespace
